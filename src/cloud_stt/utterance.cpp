#include "cloud_stt/utterance.hpp"

#include <cctype>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <tuple>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app_log/log.hpp"
#include "latency_debug/latency_debug.hpp"
#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "lib/tasks.hpp"
#include "lib/version.hpp"
#include "speaker/clip.hpp"

namespace halvore::cloud_stt {
namespace {

constexpr std::string_view LOG_TARGET = "halvore_lib::cloud_stt::utterance";

// The bounded queue between the capture task (any number of senders, never
// waiting) and the session's one worker. The worker's wait is a timer of its
// own executor that a sender cancels to wake it; aborting the worker cancels
// the same wait. The timer is only touched under `mutex`, and a wake that
// comes before the wait has started is kept in `woken`.
class JobQueue {
 public:
  enum class Sent { Accepted, Full, Closed };

  explicit JobQueue(size_t capacity) : capacity_(capacity) {}

  Sent try_send(UtteranceJob job) {
    std::lock_guard lock(mutex_);
    if (closed_) return Sent::Closed;
    if (jobs_.size() >= capacity_) return Sent::Full;
    jobs_.push_back(std::move(job));
    wake_locked();
    return Sent::Accepted;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_locked();
  }

  // The oldest job; nothing once the queue is closed and empty.
  asio::awaitable<std::optional<UtteranceJob>> receive() {
    for (;;) {
      auto executor = co_await asio::this_coro::executor;
      {
        std::lock_guard lock(mutex_);
        if (!jobs_.empty()) {
          UtteranceJob job = std::move(jobs_.front());
          jobs_.pop_front();
          co_return std::optional<UtteranceJob>(std::move(job));
        }
        if (closed_) co_return std::nullopt;
        woken_ = false;
        if (!timer_) timer_.emplace(executor);
        timer_->expires_at(std::chrono::steady_clock::time_point::max());
      }
      auto token = asio::experimental::as_tuple(asio::use_awaitable);
      auto wait = asio::async_initiate<decltype(token), void(std::error_code)>(
          [this, executor](auto handler) {
            std::lock_guard lock(mutex_);
            if (woken_) {
              asio::post(executor, [handler = std::move(handler)]() mutable { handler(std::error_code()); });
              return;
            }
            timer_->async_wait(std::move(handler));
          },
          token);
      const std::tuple<std::error_code> result = co_await std::move(wait);
      bool woken = false;
      {
        std::lock_guard lock(mutex_);
        woken = woken_;
      }
      asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none ||
          (!woken && std::get<0>(result) == asio::error::operation_aborted)) {
        throw std::system_error(asio::error::make_error_code(asio::error::operation_aborted));
      }
    }
  }

 private:
  void wake_locked() {
    woken_ = true;
    if (timer_) timer_->cancel();
  }

  std::mutex mutex_;
  std::deque<UtteranceJob> jobs_;
  size_t capacity_;
  bool closed_ = false;
  bool woken_ = false;
  std::optional<asio::steady_timer> timer_;
};

struct Session {
  std::shared_ptr<JobQueue> queue;
  TaskHandle worker;
};

struct SessionHolder {
  AsyncMutex mutex;
  std::optional<Session> session;  // only touched with `mutex` held
};

// Created on first use and never destroyed: a worker's strand must not outlive
// the runtime it belongs to at process exit.
SessionHolder& holder() {
  static SessionHolder* instance = new SessionHolder;
  return *instance;
}

// The worker stops at its current wait and its queue closes; jobs still
// queued are dropped unprocessed.
void close_session(std::optional<Session>& slot) {
  if (!slot) return;
  slot->worker.abort();
  slot->queue->close();
  slot.reset();
}

void emit(App& app, std::string_view event, const json::Value& payload) { app.events().emit(event, payload); }

asio::awaitable<Transcription> attempt(managed_api::ServiceDeps deps, std::string wav, SttSettings settings,
                                       std::string segment) {
  managed_api::TimingFields extras{{"segment", std::move(segment)}};
  try {
    auto post =
        managed_api::stt_transcribe_bytes(std::move(deps), std::move(wav), std::move(settings), std::move(extras));
    std::string text = co_await std::move(post);
    co_return Transcription{true, std::move(text)};
  } catch (const CommandError& e) {
    co_return Transcription{false, e.what()};
  }
}

// One job from its samples to its event. An aborted worker reports nothing.
asio::awaitable<void> process_job(App& app, const managed_api::ServiceDeps& deps, const SttSettings& settings,
                                  const Transcriber& transcribe, UtteranceJob job, const TaskHandle& self) {
  const std::string segment = std::to_string(job.segment);
  std::vector<uint8_t> wav;
  try {
    std::vector<float> resampled = speaker::downsample_to_16k(job.samples, job.rate);
    wav = speaker::encode_wav_s16le_16k(resampled);
  } catch (const std::exception& e) {
    emit(app, "cloud-stt-error", std::string("WAV encode error: ") + e.what());
    co_return;
  }
  job.samples = {};
  latency_debug::log({{"stage", "stt_post_start"}, {"segment", segment}, {"bytes", std::to_string(wav.size())}});

  std::string body(wav.begin(), wav.end());
  wav = {};
  auto post = transcribe(deps, std::move(body), settings, segment);
  Transcription result = co_await std::move(post);
  // A transfer that ended because the task was aborted may still come back
  // as a result; an aborted worker reports nothing.
  if (self.aborted()) co_return;

  if (result.ok) {
    const auto e2e =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - job.created);
    // The wall-clock time beside the queue-to-emit span lets a reader place the
    // utterance's queueing against clocks outside the program (a service's log).
    const auto at =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    latency_debug::log(
        {{"stage", "cloud_final_emit"},
         {"segment", segment},
         {"e2e_ms", std::to_string(e2e.count())},
         {"at_ms", std::to_string(at.count() / 1000) + "." + std::to_string(at.count() % 1000 + 1000).substr(1)}});
    emit(app, "cloud-transcription-final", result.text);
  } else {
    emit(app, "cloud-stt-error", result.text);
  }
}

// A job that fails in any way is reported to the page as that job's error and
// the worker goes on with the next one: a worker that ended here would leave
// the session open with nobody emptying its queue.
asio::awaitable<void> run_worker(App& app, std::shared_ptr<JobQueue> queue, SttSettings settings,
                                 Transcriber transcribe, TaskHandle self) {
  const managed_api::ServiceDeps deps{&app.events(), &app.runtime(), {}, std::string(version::TEXT)};
  for (;;) {
    auto receive = queue->receive();
    std::optional<UtteranceJob> next = co_await std::move(receive);
    if (!next || self.aborted()) co_return;  // closed and empty, or aborted
    UtteranceJob job = std::move(*next);
    next.reset();

    std::string failure;
    try {
      auto processing = process_job(app, deps, settings, transcribe, std::move(job), self);
      co_await std::move(processing);
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = "Transcription failed";
    } catch (...) {
      failure = "Transcription failed";
    }
    if (self.aborted()) co_return;  // the abort itself, or a failure it caused
    if (!failure.empty()) {
      app_log::error(LOG_TARGET, "Transcription job failed: " + failure);
      emit(app, "cloud-stt-error", failure);
    }
  }
}

}  // namespace

bool is_final_error(std::string_view text) {
  if (text.find("quota_exceeded") != std::string_view::npos) return true;
  // The service's refusals read "Server error (4xx Reason): message"; the
  // status is read where the client writes it, so digits elsewhere (a port in
  // a URL, a number in a message) never make an error final.
  constexpr std::string_view SERVER_ERROR = "Server error (";
  if (!text.starts_with(SERVER_ERROR)) return false;
  std::string_view status = text.substr(SERVER_ERROR.size(), 3);
  return status.size() == 3 && status[0] == '4' && std::isdigit(static_cast<unsigned char>(status[1])) &&
         std::isdigit(static_cast<unsigned char>(status[2]));
}

asio::awaitable<Transcription> post_with_retry(managed_api::ServiceDeps deps, std::string wav, SttSettings settings,
                                               std::string segment) {
  auto first_attempt = attempt(deps, wav, settings, segment);
  Transcription first = co_await std::move(first_attempt);
  if (first.ok || is_final_error(first.text)) co_return first;

  auto pause = sleep_for(RETRY_PAUSE);
  co_await std::move(pause);
  auto second_attempt = attempt(std::move(deps), std::move(wav), std::move(settings), std::move(segment));
  co_return co_await std::move(second_attempt);
}

asio::awaitable<void> start_session(App& app, SttSettings settings, Transcriber transcribe) {
  if (!transcribe) transcribe = post_with_retry;
  SessionHolder& h = holder();
  auto lock = h.mutex.lock();
  AsyncMutex::Guard guard = co_await std::move(lock);
  close_session(h.session);

  auto queue = std::make_shared<JobQueue>(QUEUE_CAPACITY);
  App* app_ptr = &app;
  TaskHandle worker = spawn_task(app.runtime(), [app_ptr, queue, settings, transcribe](TaskHandle self) {
    return run_worker(*app_ptr, queue, settings, transcribe, self);
  });
  h.session = Session{std::move(queue), std::move(worker)};
}

asio::awaitable<void> stop_session() {
  SessionHolder& h = holder();
  auto lock = h.mutex.lock();
  AsyncMutex::Guard guard = co_await std::move(lock);
  close_session(h.session);
}

asio::awaitable<void> enqueue(std::vector<float> samples, uint64_t segment, uint32_t rate) {
  SessionHolder& h = holder();
  auto lock = h.mutex.lock();
  AsyncMutex::Guard guard = co_await std::move(lock);
  if (!h.session) co_return;

  UtteranceJob job{std::move(samples), std::chrono::steady_clock::now(), segment, rate};
  // A closed queue drops the job without a trace; a full one is the one loss
  // worth a line.
  if (h.session->queue->try_send(std::move(job)) == JobQueue::Sent::Full) {
    latency_debug::log({{"stage", "stt_queue_full"}, {"segment", std::to_string(segment)}});
  }
}

bool session_open_now() {
  SessionHolder& h = holder();
  std::optional<AsyncMutex::Guard> guard = h.mutex.try_lock();
  return guard && h.session.has_value();
}

}  // namespace halvore::cloud_stt
