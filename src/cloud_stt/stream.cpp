#include "cloud_stt/stream.hpp"

#include "cloud_stt/utterance.hpp"
#include "lib/app.hpp"

namespace halvore::cloud_stt {
namespace {

asio::awaitable<json::Value> start_stream(App& app, Args args) {
  // `sampleRate` is required but has no further effect: every queued
  // utterance carries its own rate.
  SttSettings settings{args.opt<std::string>(1), args.opt<std::string>(2), args.opt<std::string>(3)};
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
  table.add_async("start_cloud_stt_stream",
                  {u32_param("sampleRate"), text_param("language", true), text_param("prompt", true),
                   text_param("sttMode", true)},
                  [app_ptr](CallContext, Args args) { return start_stream(*app_ptr, std::move(args)); });
  table.add_async("stop_cloud_stt_stream", {}, [](CallContext, Args) { return stop_stream(); });
}

}  // namespace halvore::cloud_stt
