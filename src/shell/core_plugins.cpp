#include "shell/core_plugins.hpp"

#include "lib/app.hpp"

namespace halvore::shell {

void register_core_plugins(CommandTable& plugins, const AppContext& context) {
  // A page's event goes to every window and to the program's own listeners,
  // exactly like a back-end event.
  auto emit = [](CallContext& call, const Args& args) -> json::Value {
    const std::string& event = args.text(0);
    if (!is_valid_event_name(event)) throw CommandError("invalid event name: " + event);
    call.app->events().emit(event, args.has(1) ? args.any(1) : json::Value(nullptr));
    return nullptr;
  };
  plugins.add_sync("plugin:event|emit", {text_param("event"), any_param("payload", true)}, emit);
  plugins.add_sync("plugin:event|emit_to", {any_param("target"), text_param("event"), any_param("payload", true)},
                   [](CallContext& call, const Args& args) -> json::Value {
                     // Every window filters events by name, so a targeted event
                     // reaches all windows like any other.
                     const std::string& event = args.text(1);
                     if (!is_valid_event_name(event)) throw CommandError("invalid event name: " + event);
                     call.app->events().emit(event, args.has(2) ? args.any(2) : json::Value(nullptr));
                     return nullptr;
                   });
  // Pages keep their listeners themselves; every event reaches every window.
  auto noop = [](CallContext&, const Args&) -> json::Value { return nullptr; };
  plugins.add_sync("plugin:event|listen", {}, noop);
  plugins.add_sync("plugin:event|unlisten", {}, noop);

  const AppConfig cfg = context.config;
  plugins.add_sync("plugin:app|version", {}, [v = cfg.version](CallContext&, const Args&) -> json::Value { return v; });
  plugins.add_sync("plugin:app|name", {},
                   [n = cfg.product_name](CallContext&, const Args&) -> json::Value { return n; });
  plugins.add_sync("plugin:app|identifier", {},
                   [i = cfg.identifier](CallContext&, const Args&) -> json::Value { return i; });
}

}  // namespace halvore::shell
