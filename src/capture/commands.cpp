#include "capture/commands.hpp"

#include <optional>
#include <string>

#include "capture/best_window.hpp"
#include "capture/probes.hpp"
#include "lib/app.hpp"

namespace halvore::capture {

namespace {

struct Outcome {
  std::optional<ActiveWindowCapture> capture;
  std::string error;
};

// Lists, captures and encodes on the blocking pool. A failure the search
// reports is the command's error as it is; anything else that ends the job
// is reported as a fault of the job.
asio::awaitable<ActiveWindowCapture> capture_on_pool(Runtime& runtime, CaptureFacility& facility) {
  auto job = [&facility]() -> Outcome {
    try {
      return {capture_active_window_to_base64_inner(facility), {}};
    } catch (const CommandError& e) {
      return {std::nullopt, e.what()};
    }
  };
  Outcome outcome;
  try {
    outcome = co_await runtime.blocking(std::move(job));
  } catch (const std::exception& e) {
    throw CommandError(std::string("Task panicked: ") + e.what());
  }
  if (!outcome.capture) throw CommandError(outcome.error);
  co_return std::move(*outcome.capture);
}

asio::awaitable<json::Value> capture_with_names(CallContext context, CaptureFacility* facility) {
  co_return json::write(co_await capture_on_pool(context.app->runtime(), *facility));
}

asio::awaitable<json::Value> capture_image_only(CallContext context, CaptureFacility* facility) {
  ActiveWindowCapture capture = co_await capture_on_pool(context.app->runtime(), *facility);
  co_return json::Value(std::move(capture.image_base64));
}

}  // namespace

void register_capture_commands(CommandTable& table, CaptureFacility& facility) {
  CaptureFacility* f = &facility;
  table.add_async("capture_active_window_to_base64",
                  [f](CallContext context) { return capture_with_names(std::move(context), f); });
  table.add_async("capture_to_base64", [f](CallContext context) { return capture_image_only(std::move(context), f); });
  // Both answer on the main thread and hold it for one monitor capture (and
  // the window list): the page asks before it takes a screenshot.
  table.add_sync("probe_screen_capture_access",
                 [f](CallContext&) -> json::Value { return probe_screen_capture_access(*f); });
  table.add_sync("get_screen_capture_debug_info", [f](CallContext&) -> json::Value {
    return json::write(get_screen_capture_debug_info(*f, executable_path()));
  });
}

}  // namespace halvore::capture
