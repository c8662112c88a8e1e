#include "shell/core_plugins.hpp"

#include "lib/app.hpp"

namespace halvore::shell {

namespace {

struct EmitArgs {
  std::string event;
  std::optional<json::Value> payload;
  static constexpr std::string_view record_name = "EmitArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("event", &EmitArgs::event), json::field("payload", &EmitArgs::payload)};
  }
};

struct EmitToArgs {
  json::Value target;
  std::string event;
  std::optional<json::Value> payload;
  static constexpr std::string_view record_name = "EmitToArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("target", &EmitToArgs::target), json::field("event", &EmitToArgs::event),
                      json::field("payload", &EmitToArgs::payload)};
  }
};

}  // namespace

void register_core_plugins(CommandTable& plugins, const AppContext& context) {
  // A page's event goes to every window and to the program's own listeners,
  // exactly like a back-end event.
  plugins.add_sync<EmitArgs>("plugin:event|emit", [](CallContext& call, const EmitArgs& args) -> json::Value {
    const std::string& event = args.event;
    if (!is_valid_event_name(event)) throw CommandError("invalid event name: " + event);
    call.app->events().emit(event, args.payload.value_or(json::Value(nullptr)));
    return nullptr;
  });
  plugins.add_sync<EmitToArgs>("plugin:event|emit_to", [](CallContext& call, const EmitToArgs& args) -> json::Value {
    // Every window filters events by name, so a targeted event reaches all
    // windows like any other.
    const std::string& event = args.event;
    if (!is_valid_event_name(event)) throw CommandError("invalid event name: " + event);
    call.app->events().emit(event, args.payload.value_or(json::Value(nullptr)));
    return nullptr;
  });
  // Pages keep their listeners themselves; every event reaches every window.
  auto noop = [](CallContext&) -> json::Value { return nullptr; };
  plugins.add_sync("plugin:event|listen", noop);
  plugins.add_sync("plugin:event|unlisten", noop);

  const AppConfig cfg = context.config;
  plugins.add_sync("plugin:app|version", [v = cfg.version](CallContext&) -> json::Value { return v; });
  plugins.add_sync("plugin:app|name", [n = cfg.product_name](CallContext&) -> json::Value { return n; });
  plugins.add_sync("plugin:app|identifier", [i = cfg.identifier](CallContext&) -> json::Value { return i; });
}

}  // namespace halvore::shell
