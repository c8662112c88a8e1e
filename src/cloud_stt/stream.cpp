#include "cloud_stt/stream.hpp"

#include "cloud_stt/utterance.hpp"
#include "lib/app.hpp"

namespace halvore::cloud_stt {
namespace {

struct StartCloudSttStreamArgs {
  // Required but of no further effect: every queued utterance carries its own
  // rate.
  uint32_t sample_rate = 0;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::optional<std::string> stt_mode;
  static constexpr std::string_view record_name = "StartCloudSttStreamArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("sampleRate", &StartCloudSttStreamArgs::sample_rate),
                      json::field("language", &StartCloudSttStreamArgs::language),
                      json::field("prompt", &StartCloudSttStreamArgs::prompt),
                      json::field("sttMode", &StartCloudSttStreamArgs::stt_mode)};
  }
};

asio::awaitable<json::Value> start_stream(App& app, StartCloudSttStreamArgs args) {
  SttSettings settings{std::move(args.language), std::move(args.prompt), std::move(args.stt_mode)};
  auto start = start_session(app, std::move(settings));
  co_await std::move(start);
  co_return nullptr;
}

asio::awaitable<json::Value> stop_stream() {
  auto stop = stop_session();
  co_await std::move(stop);
  co_return nullptr;
}

}  // namespace

void register_cloud_stt_commands(CommandTable& table, App& app) {
  App* app_ptr = &app;
  // The session belongs to the program, not to the page that opened it:
  // opening and closing it always run to their end.
  table.add_async<StartCloudSttStreamArgs>(
      "start_cloud_stt_stream",
      [app_ptr](CallContext, StartCloudSttStreamArgs args) { return start_stream(*app_ptr, std::move(args)); },
      CallLife::RunsToEnd);
  table.add_async(
      "stop_cloud_stt_stream", [](CallContext) { return stop_stream(); }, CallLife::RunsToEnd);
}

}  // namespace halvore::cloud_stt
