// The provider road's commands. Every one runs as a task of the runtime and
// does its blocking work (files, transfers without time-out) on the blocking
// pool.

#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "managed_api/service_frame.hpp"
#include "provider/catalogue.hpp"
#include "provider/chat.hpp"
#include "provider/deps.hpp"
#include "provider/transcribe.hpp"

namespace halvore::provider {

// Binds command names to handlers that each hold a copy of `deps`, so the caller's value need not
// outlive this call. The runtime and the event bus are held as plain pointers and must outlive the
// handlers. The runtime is dereferenced at once, so it must not be null.
void register_provider_commands(CommandTable& table, ProviderDeps deps) {
  register_settings_store_commands(table, *deps.runtime, deps.data_dir);

  table.add_async<ChatStreamResponseArgs>(
      "chat_stream_response", [deps](CallContext, ChatStreamResponseArgs args) -> asio::awaitable<json::Value> {
        // An answer whose page has gone stops streaming rather than running on
        // to its end unread.
        std::shared_ptr<managed_api::CancelToken> cancel = co_await managed_api::task_cancel_token();
        // The job owns the arguments and a share of the token, so the raw pointer it passes on
        // stays valid while it runs, whatever happens to this coroutine.
        auto job = [deps, args = std::move(args), cancel] {
          return json::Value(chat_stream_response(deps, args, cancel.get()));
        };
        co_return co_await deps.runtime->blocking(std::move(job));
      });

  table.add_async<TranscribeAudioArgs>(
      "transcribe_audio", [deps](CallContext, TranscribeAudioArgs args) -> asio::awaitable<json::Value> {
        // Only the audio text is moved into the job. No cancel token is taken here, unlike in the
        // chat command.
        auto job = [deps, audio = std::move(args.audio_base64)] { return transcribe_audio(deps, audio); };
        co_return co_await deps.runtime->blocking(std::move(job));
      });

  table.add_async("fetch_models", [deps](CallContext) -> asio::awaitable<json::Value> {
    // The records are turned into JSON inside the job, so that work is done on the pool too and
    // the coroutine only hands on a finished value.
    auto job = [deps] { return json::write(fetch_models(deps)); };
    co_return co_await deps.runtime->blocking(std::move(job));
  });

  table.add_async("fetch_prompts", [deps](CallContext) -> asio::awaitable<json::Value> {
    auto job = [deps] { return json::write(fetch_prompts(deps)); };
    co_return co_await deps.runtime->blocking(std::move(job));
  });

  table.add_async("get_activity", [deps](CallContext) -> asio::awaitable<json::Value> {
    // The result is a JSON value already and needs no record writer.
    auto job = [deps] { return get_activity(deps); };
    co_return co_await deps.runtime->blocking(std::move(job));
  });

  table.add_async<CreateSystemPromptArgs>(
      "create_system_prompt", [deps](CallContext, CreateSystemPromptArgs args) -> asio::awaitable<json::Value> {
        // Moves the text out of `args`, which is not used afterwards.
        auto job = [deps, prompt = std::move(args.user_prompt)] {
          return json::write(create_system_prompt(deps, prompt));
        };
        co_return co_await deps.runtime->blocking(std::move(job));
      });
}

}  // namespace halvore::provider
