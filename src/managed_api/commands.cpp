#include "managed_api/commands.hpp"

#include "managed_api/service_commands.hpp"

namespace halvore::managed_api {

namespace {

json::Value vectors_to_json(const std::vector<std::vector<double>>& vectors) {
  json::Value out = json::Value::array();
  for (const auto& v : vectors) out.push_back(json::Value(v));
  return out;
}

SttOptions stt_options(const Args& args, size_t language, size_t prompt, size_t stt_mode) {
  return {args.opt<std::string>(language), args.opt<std::string>(prompt), args.opt<std::string>(stt_mode)};
}

}  // namespace

void register_service_commands(CommandTable& table, ServiceDeps deps) {
  table.add_async("chat_stream_via_backend", {any_param("requestBody")},
                  [deps](CallContext, Args args) -> asio::awaitable<json::Value> {
                    co_return json::Value(co_await chat_stream_via_backend(deps, args.any(0)));
                  });

  table.add_async("stt_transcribe_via_backend",
                  {text_param("audioBase64"), text_param("language", true), text_param("prompt", true),
                   bool_param("partial", true), text_param("sttMode", true)},
                  [deps](CallContext, Args args) -> asio::awaitable<json::Value> {
                    bool partial = args.opt<bool>(3).value_or(false);
                    co_return co_await stt_transcribe_via_backend(deps, args.text(0), stt_options(args, 1, 2, 4),
                                                                  partial);
                  });

  table.add_async("stt_warm_via_backend", {}, [deps](CallContext, Args) -> asio::awaitable<json::Value> {
    co_return json::Value(co_await stt_warm_via_backend(deps));
  });

  table.add_async("fetch_usage", {}, [deps](CallContext, Args) -> asio::awaitable<json::Value> {
    co_return co_await fetch_usage(deps);
  });

  table.add_async("embeddings_via_backend", {text_list_param("texts"), text_param("model", true)},
                  [deps](CallContext, Args args) -> asio::awaitable<json::Value> {
                    co_return vectors_to_json(
                        co_await embeddings_via_backend(deps, args.text_list(0), args.opt<std::string>(1)));
                  });

  table.add_async("prep_research_via_backend", {record_param<PrepResearchRequest>("request")},
                  [deps](CallContext, Args args) -> asio::awaitable<json::Value> {
                    co_return json::write(
                        co_await prep_research_via_backend(deps, args.record<PrepResearchRequest>(0)));
                  });

  table.add_async("prep_chat_via_backend", {record_param<PrepChatRequest>("request")},
                  [deps](CallContext, Args args) -> asio::awaitable<json::Value> {
                    co_return json::write(co_await prep_chat_via_backend(deps, args.record<PrepChatRequest>(0)));
                  });

  table.add_async("prep_refine_via_backend", {record_param<PrepRefineRequest>("request")},
                  [deps](CallContext, Args args) -> asio::awaitable<json::Value> {
                    co_return json::write(
                        co_await prep_refine_via_backend(deps, args.record<PrepRefineRequest>(0)));
                  });

  table.add_async("prep_fetch_jd_via_backend", {record_param<PrepFetchJdRequest>("request")},
                  [deps](CallContext, Args args) -> asio::awaitable<json::Value> {
                    co_return json::write(
                        co_await prep_fetch_jd_via_backend(deps, args.record<PrepFetchJdRequest>(0)));
                  });
}

}  // namespace halvore::managed_api
