#include "speaker/speaker_stream.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app_log/log.hpp"
#include "speaker/linux/pulse_client.hpp"

namespace halvore::speaker {
namespace {

constexpr std::string_view LOG_TARGET = "halvore_lib::speaker::linux";

struct WakerState {
  std::optional<Waker> waker;  // of the last poll that found the queue empty
  bool notified = false;       // set when the reader took the waker; cleared by each new poll
  bool stopped = false;        // set by a stop or a failed start; never cleared
};

// The reader thread's one message to the starter: the rate, or an error text.
struct StartReport {
  uint32_t sample_rate = 0;
  std::optional<std::string> error;
};

}  // namespace

// Lock order: the queue lock before the waker lock. The consumer takes both
// (waker inside queue) only when it finds the queue empty; the reader thread
// never holds both at once.
struct SpeakerStream::Shared {
  std::mutex queue_mutex;
  std::deque<std::vector<float>> queue;  // blocks as read, oldest at the front; none empty but a stage's wake
  size_t queued_samples = 0;             // in all blocks of the queue
  // Set once under `queue_mutex`; afterwards called by the reader thread only.
  std::function<bool(std::span<const float>)> stage;
  std::mutex waker_mutex;
  WakerState waker_state;
  std::condition_variable stop_cv;  // with `waker_mutex`: ends the reader's pauses at a stop

  // The owner's listener; called under `flow_mutex` and cleared by the stop,
  // so that it never runs once the stream's owner has let go of it.
  std::mutex flow_mutex;
  FlowListener on_flow;

  // Sets the stopped flag and wakes a waiting consumer, so that it sees the end.
  void stop_and_wake() {
    std::optional<Waker> waker;
    {
      std::lock_guard lock(waker_mutex);
      waker_state.stopped = true;
      waker.swap(waker_state.waker);
    }
    stop_cv.notify_all();
    if (waker) (*waker)();
  }

  bool stopped() {
    std::lock_guard lock(waker_mutex);
    return waker_state.stopped;
  }

  // Pauses the reader; false when the stream was stopped meanwhile.
  bool pause_unless_stopped(std::chrono::steady_clock::duration pause) {
    std::unique_lock lock(waker_mutex);
    return !stop_cv.wait_for(lock, pause, [&] { return waker_state.stopped; });
  }

  void tell_flow(bool flowing, const std::string& error) {
    std::lock_guard lock(flow_mutex);
    if (!on_flow) return;
    try {
      on_flow(flowing, error);
    } catch (const std::exception& e) {
      app_log::error(LOG_TARGET, std::string("[capture_audio_loop] flow listener failed: ") + e.what());
    }
  }

  void drop_flow_listener() {
    std::lock_guard lock(flow_mutex);
    on_flow = nullptr;
  }
};

namespace {

// The stored completion of a wait without a time limit. It keeps the
// consumer's executor busy while stored, as a pending timer would, and
// completing it posts the handler there.
class PendingCompletion {
 public:
  virtual ~PendingCompletion() = default;
  virtual void complete(std::error_code ec) = 0;
};

template <class Handler, class Executor>
class PendingCompletionOf final : public PendingCompletion {
 public:
  PendingCompletionOf(Handler handler, const Executor& executor)
      : handler_(std::move(handler)), executor_(asio::prefer(executor, asio::execution::outstanding_work.tracked)) {}
  void complete(std::error_code ec) override {
    asio::post(executor_, [handler = std::move(handler_), ec]() mutable { handler(ec); });
  }

 private:
  Handler handler_;
  decltype(asio::prefer(std::declval<Executor>(), asio::execution::outstanding_work.tracked)) executor_;
};

}  // namespace

// The wake-up of an awaiting coroutine. The waker (called on the reader
// thread) and the wait's start (on the consumer's executor) both run under
// `mutex`, so a wake that comes before the wait has started is seen through
// `woken`, and one that comes after completes the stored wait or cancels the
// pending timer wait. A wait without a time limit stores its completion
// instead of arming a timer: arming and cancelling a timer took two more
// system calls for every block (measured with bench/capture_hop.cpp).
struct SpeakerStream::AsyncWait {
  std::mutex mutex;
  bool woken = false;
  std::optional<asio::steady_timer> timer;
  std::unique_ptr<PendingCompletion> pending;

  // Completes the stored wait, if there is one. Called with `mutex` held.
  void complete_pending(std::error_code ec) {
    if (std::unique_ptr<PendingCompletion> p = std::move(pending)) p->complete(ec);
  }
};

struct SpeakerStream::BlockingWait {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
};

namespace {

float read_f32le(const uint8_t* p) {
  const uint32_t bits = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  return std::bit_cast<float>(bits);
}

// The server's little-endian floats, read into the samples' own storage, in
// the host's order: nothing to do on a little-endian host.
void decode_f32le_in_place(std::array<float, CAPTURE_READ_SAMPLES>& samples) {
  if constexpr (std::endian::native != std::endian::little) {
    for (float& sample : samples) {
      uint8_t bytes[sizeof(float)];
      std::memcpy(bytes, &sample, sizeof bytes);
      sample = read_f32le(bytes);
    }
  }
}

// Reopens a recording whose connection was lost, with growing pauses, until
// it opens or the stream is stopped (then nothing). Logs the first failure
// and then at most one line every ten seconds.
template <class Shared>
std::unique_ptr<AudioRecorder> reconnect(Shared& shared, const std::string& name, const RecorderOpener& open) {
  auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(CAPTURE_READ_RETRY_PAUSE);
  std::optional<std::chrono::steady_clock::time_point> last_line;
  for (;;) {
    if (!shared.pause_unless_stopped(pause)) return nullptr;
    std::unique_ptr<AudioRecorder> recorder;
    std::string error;
    try {
      recorder = open(name);
    } catch (const RecorderError& e) {
      error = e.what();
    }
    if (shared.stopped()) return nullptr;
    if (recorder) {
      app_log::info(LOG_TARGET, "[capture_audio_loop] PulseAudio recording reopened");
      return recorder;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!last_line || now - *last_line >= CAPTURE_RECONNECT_LOG_EVERY) {
      app_log::warn(LOG_TARGET, "[capture_audio_loop] PulseAudio still unreachable, retrying: " + error);
      last_line = now;
    }
    pause = std::min<std::chrono::steady_clock::duration>(pause * 2, CAPTURE_RECONNECT_MAX);
  }
}

template <class Shared>
void capture_audio_loop(std::shared_ptr<Shared> shared, std::optional<std::string> source, RecorderOpener open,
                        std::promise<StartReport> report) {
  const std::string name = source.value_or(std::string(DEFAULT_MONITOR_SOURCE));
  std::unique_ptr<AudioRecorder> recorder;
  try {
    recorder = open(name);
  } catch (const RecorderError& e) {
    app_log::error(LOG_TARGET, std::string("[capture_audio_loop] Failed to create PulseAudio connection: ") + e.what());
    std::string text = std::string("Failed to create PulseAudio simple connection: ") + e.what();
    app_log::error(LOG_TARGET, "[capture_audio_loop] PulseAudio init failed: " + text);
    report.set_value({0, std::move(text)});
    return;
  }
  report.set_value({CAPTURE_SAMPLE_RATE, std::nullopt});

  std::array<float, CAPTURE_READ_SAMPLES> decoded;
  const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(decoded.data()), CAPTURE_READ_BYTES);
  std::function<bool(std::span<const float>)> stage;
  for (;;) {
    if (shared->stopped()) break;

    if (!recorder) {
      recorder = reconnect(*shared, name, open);
      if (!recorder) break;  // stopped meanwhile
      shared->tell_flow(true, {});
      continue;
    }

    // A failed read means the recording is gone (the simple API has no way
    // back from one): the connection is closed and reopened, once the
    // server is back. The owner hears of both changes; the log gets one line
    // for the loss, not one per attempt.
    try {
      recorder->read(bytes);
    } catch (const RecorderError& e) {
      app_log::error(LOG_TARGET, std::string("[capture_audio_loop] PulseAudio read error: ") + e.what());
      recorder.reset();
      if (shared->stopped()) break;
      app_log::warn(LOG_TARGET, "[capture_audio_loop] PulseAudio recording lost, reconnecting");
      shared->tell_flow(false, e.what());
      continue;
    }
    decode_f32le_in_place(decoded);

    // A consumer that works on the reader thread takes the block here; the
    // stage is looked up under the lock until it has been set, never after.
    if (!stage) {
      std::lock_guard lock(shared->queue_mutex);
      stage = shared->stage;
    }
    // Otherwise each read becomes one block that goes to the consumer whole:
    // handing samples over one at a time cost far more than the detector.
    std::vector<float> block;
    if (stage) {
      if (shared->stopped()) break;  // nothing reaches a consumer that has let go
      if (!stage(decoded)) continue;
      // a wake without samples
    } else {
      block.assign(decoded.begin(), decoded.end());
    }

    size_t dropped = 0;
    {
      std::lock_guard lock(shared->queue_mutex);
      shared->queued_samples += block.size();
      shared->queue.push_back(std::move(block));
      // The oldest samples go first, whole blocks or the front part of one.
      while (shared->queued_samples > CAPTURE_QUEUE_BOUND) {
        const size_t excess = shared->queued_samples - CAPTURE_QUEUE_BOUND;
        std::vector<float>& oldest = shared->queue.front();
        if (oldest.size() <= excess) {
          dropped += oldest.size();
          shared->queued_samples -= oldest.size();
          shared->queue.pop_front();
        } else {
          oldest.erase(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(excess));
          dropped += excess;
          shared->queued_samples -= excess;
        }
      }
    }
    if (dropped > 0) {
      app_log::warn(LOG_TARGET,
                    "[capture_audio_loop] Linux buffer overflow - dropped " + std::to_string(dropped) + " samples");
    }

    // One wake per stored waker: until the consumer polls again and stores a
    // new one, further blocks need no wake.
    std::optional<Waker> waker;
    {
      std::lock_guard lock(shared->waker_mutex);
      if (!shared->waker_state.notified) {
        shared->waker_state.notified = true;
        waker.swap(shared->waker_state.waker);
      }
    }
    if (waker) (*waker)();
  }
  recorder.reset();  // closes the connection before the thread ends
}

}  // namespace

SpeakerInput::SpeakerInput(std::optional<std::string> device_id) {
  if (device_id && !device_id->empty() && *device_id != "default") source_name_ = *device_id + ".monitor";
}

SpeakerStream SpeakerInput::stream() && { return std::move(*this).stream(StreamOptions{}); }

SpeakerStream SpeakerInput::stream(RecorderOpener open) && {
  StreamOptions options;
  options.open = std::move(open);
  return std::move(*this).stream(std::move(options));
}

SpeakerStream SpeakerInput::stream(StreamOptions options) && {
  RecorderOpener open = options.open ? std::move(options.open) : RecorderOpener(pulse::open_recorder);
  ThreadJoiner join = std::move(options.join);
  auto shared = std::make_shared<SpeakerStream::Shared>();
  shared->on_flow = std::move(options.on_flow);
  std::promise<StartReport> promise;
  std::future<StartReport> future = promise.get_future();

  // `settled`: the thread has sent its report (or ended), so it stops at
  // once; otherwise it may still be inside the sound server's open, and only
  // a joiner may wait for it. Without one it is left to end by itself: it
  // owns everything it touches.
  auto ended = [&shared, &join](const std::string& line, std::thread thread, bool settled) {
    app_log::stderr_line(line);
    shared->stop_and_wake();
    shared->drop_flow_listener();
    if (thread.joinable()) {
      if (join) {
        join(std::move(thread));
      } else if (settled) {
        thread.join();
      } else {
        thread.detach();
      }
    }
    return SpeakerStream(shared, std::thread(), CAPTURE_SAMPLE_RATE, {});
  };

  std::thread thread;
  try {
    thread =
        std::thread([shared, source = source_name_, open = std::move(open), promise = std::move(promise)]() mutable {
          // Nothing may leave a thread's function. A failure before the report
          // breaks the promise (the starter reports it); a later one ends the
          // stream instead of leaving its consumer waiting forever.
          try {
            capture_audio_loop(shared, std::move(source), std::move(open), std::move(promise));
          } catch (const std::exception& e) {
            app_log::error(LOG_TARGET, std::string("[capture_audio_loop] capture thread failed: ") + e.what());
            shared->stop_and_wake();
          } catch (...) {
            app_log::error(LOG_TARGET, "[capture_audio_loop] capture thread failed");
            shared->stop_and_wake();
          }
        });
  } catch (const std::system_error& e) {
    // The operating system refused the thread: the start failed like any other.
    return ended(std::string("Audio initialization failed: ") + e.what(), std::thread(), true);
  }

  // A sound server that accepts the connection and then never answers would
  // hold the open for ever: the wait is bounded, and a stop ends it early.
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = options.open_timeout < std::chrono::steady_clock::time_point::max() - now
                            ? now + options.open_timeout
                            : std::chrono::steady_clock::time_point::max();
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (future.wait_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10))) ==
        std::future_status::ready) {
      break;
    }
    if (options.cancel.stop_requested()) {
      return ended("Audio initialization failed: Cancelled by a stop", std::move(thread), false);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.open_timeout).count();
      const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
      std::string text = "Timed out after " + limit + " waiting for PulseAudio to open the recording";
      app_log::error(LOG_TARGET, "[capture_audio_loop] PulseAudio init failed: " + text);
      return ended("Audio initialization failed: " + text, std::move(thread), false);
    }
  }

  try {
    StartReport report = future.get();
    if (report.error) return ended("Audio initialization failed: " + *report.error, std::move(thread), true);
    return SpeakerStream(std::move(shared), std::move(thread), report.sample_rate, std::move(join));
  } catch (const std::future_error& e) {
    return ended(std::string("Failed to receive audio init signal: ") + e.what(), std::move(thread), true);
  }
}

SpeakerStream::SpeakerStream(std::shared_ptr<Shared> shared, std::thread thread, uint32_t sample_rate,
                             ThreadJoiner join)
    : shared_(std::move(shared)), thread_(std::move(thread)), join_(std::move(join)), sample_rate_(sample_rate) {}

SpeakerStream::SpeakerStream(SpeakerStream&& other) noexcept
    : shared_(std::move(other.shared_)),
      thread_(std::move(other.thread_)),
      join_(std::move(other.join_)),
      sample_rate_(other.sample_rate_),
      async_wait_(std::move(other.async_wait_)),
      async_waker_(std::move(other.async_waker_)),
      blocking_wait_(std::move(other.blocking_wait_)),
      blocking_waker_(std::move(other.blocking_waker_)) {}

SpeakerStream& SpeakerStream::operator=(SpeakerStream&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
    join_ = std::move(other.join_);
    sample_rate_ = other.sample_rate_;
    async_wait_ = std::move(other.async_wait_);
    async_waker_ = std::move(other.async_waker_);
    blocking_wait_ = std::move(other.blocking_wait_);
    blocking_waker_ = std::move(other.blocking_waker_);
  }
  return *this;
}

SpeakerStream::~SpeakerStream() { stop(); }

void SpeakerStream::close() {
  join_ = nullptr;
  stop();
}

void SpeakerStream::stop() {
  if (!shared_) return;
  shared_->stop_and_wake();
  shared_->drop_flow_listener();
  if (thread_.joinable()) {
    if (join_) {
      join_(std::move(thread_));
    } else {
      thread_.join();
    }
  }
  // The timer and a stored wait belong to the consumer's executor; they go
  // with the stream, while nothing can wait on them any more (the stop above
  // has completed any stored wait).
  if (async_wait_) {
    std::unique_ptr<PendingCompletion> pending;
    {
      std::lock_guard lock(async_wait_->mutex);
      async_wait_->timer.reset();
      pending = std::move(async_wait_->pending);
    }
  }
  shared_.reset();
}

Poll SpeakerStream::poll(const Waker& waker) {
  if (!shared_) return {PollStatus::Ended};
  std::lock_guard queue_lock(shared_->queue_mutex);
  if (!shared_->queue.empty()) {
    Poll ready{PollStatus::Ready, std::move(shared_->queue.front())};
    shared_->queue.pop_front();
    shared_->queued_samples -= ready.samples.size();
    return ready;
  }
  // Still holding the queue lock: a block appended from now on is appended
  // after the waker is stored, so its wake cannot be missed.
  std::lock_guard waker_lock(shared_->waker_mutex);
  if (shared_->waker_state.stopped) return {PollStatus::Ended};
  shared_->waker_state.notified = false;
  shared_->waker_state.waker = waker;
  return {PollStatus::Pending};
}

void SpeakerStream::process_on_reader(std::function<bool(std::span<const float>)> stage) {
  if (!shared_ || !stage) return;
  bool wake = false;
  {
    // The reader waits on the lock meanwhile, so the stage sees every block
    // once and in order, whichever thread runs it.
    std::lock_guard lock(shared_->queue_mutex);
    std::deque<std::vector<float>> queued;
    queued.swap(shared_->queue);
    shared_->queued_samples = 0;
    for (const std::vector<float>& block : queued) wake = stage(block) || wake;
    shared_->stage = std::move(stage);
    if (wake) shared_->queue.emplace_back();
  }
}

asio::awaitable<std::optional<std::vector<float>>> SpeakerStream::next() {
  Poll p = co_await next_until(std::nullopt);
  if (p.status == PollStatus::Ready) co_return std::move(p.samples);
  co_return std::nullopt;
}

asio::awaitable<Poll> SpeakerStream::next_for(std::chrono::steady_clock::duration timeout) {
  co_return co_await next_until(std::chrono::steady_clock::now() + timeout);
}

// Starts the wait of an awaiting consumer; completes when the waker runs,
// the deadline passes or the operation is cancelled. Kept out of the
// coroutine body: GCC 12 destroys captured temporaries inside a co_await
// expression twice.
asio::awaitable<std::tuple<std::error_code>> SpeakerStream::wait_for_wake(
    const std::shared_ptr<AsyncWait>& wait, std::optional<std::chrono::steady_clock::time_point> deadline,
    const asio::any_io_executor& executor) {
  auto token = asio::experimental::as_tuple(asio::use_awaitable);
  return asio::async_initiate<decltype(token), void(std::error_code)>(
      [wait, deadline, executor](auto handler) {
        std::lock_guard lock(wait->mutex);
        if (wait->woken) {
          auto ex = asio::get_associated_executor(handler, executor);
          asio::post(ex, [handler = std::move(handler)]() mutable { handler(std::error_code()); });
          return;
        }
        if (!deadline) {
          asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
          if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<AsyncWait>(wait)](asio::cancellation_type) {
              if (std::shared_ptr<AsyncWait> w = weak.lock()) {
                std::lock_guard cancel_lock(w->mutex);
                w->complete_pending(asio::error::operation_aborted);
              }
            });
          }
          auto ex = asio::get_associated_executor(handler, executor);
          using Pending = PendingCompletionOf<decltype(handler), decltype(ex)>;
          wait->pending = std::make_unique<Pending>(std::move(handler), ex);
          return;
        }
        if (!wait->timer) wait->timer.emplace(executor);
        wait->timer->expires_at(deadline.value_or(std::chrono::steady_clock::time_point::max()));
        wait->timer->async_wait(std::move(handler));
      },
      token);
}

asio::awaitable<Poll> SpeakerStream::next_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!async_wait_) {
    auto state = std::make_shared<AsyncWait>();
    async_waker_ = [state] {
      std::lock_guard lock(state->mutex);
      state->woken = true;
      state->complete_pending(std::error_code());
      if (state->timer) state->timer->cancel();
    };
    async_wait_ = std::move(state);
  }
  const std::shared_ptr<AsyncWait> wait = async_wait_;

  for (;;) {
    Poll p = poll(async_waker_);
    if (p.status != PollStatus::Pending) co_return p;

    auto executor = co_await asio::this_coro::executor;
    const std::tuple<std::error_code> result = co_await wait_for_wake(wait, deadline, executor);
    const std::error_code ec = std::get<0>(result);

    bool woken = false;
    {
      std::lock_guard lock(wait->mutex);
      std::swap(woken, wait->woken);
    }
    if (woken) {
      // A cancellation that raced with the wake must not be lost.
      asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none)
        throw std::system_error(asio::error::make_error_code(asio::error::operation_aborted));
      continue;
    }
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);
    co_return Poll{PollStatus::Pending};  // the deadline passed
  }
}

std::optional<std::vector<float>> SpeakerStream::next_blocking() {
  Poll p = next_blocking_until(std::nullopt);
  if (p.status == PollStatus::Ready) return std::move(p.samples);
  return std::nullopt;
}

Poll SpeakerStream::next_blocking_for(std::chrono::steady_clock::duration timeout) {
  return next_blocking_until(std::chrono::steady_clock::now() + timeout);
}

Poll SpeakerStream::next_blocking_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!blocking_wait_) {
    auto state = std::make_shared<BlockingWait>();
    blocking_waker_ = [state] {
      std::lock_guard lock(state->mutex);
      state->woken = true;
      state->cv.notify_one();
    };
    blocking_wait_ = std::move(state);
  }
  const std::shared_ptr<BlockingWait> wait = blocking_wait_;

  for (;;) {
    Poll p = poll(blocking_waker_);
    if (p.status != PollStatus::Pending) return p;
    std::unique_lock lock(wait->mutex);
    if (deadline) {
      if (!wait->cv.wait_until(lock, *deadline, [&] { return wait->woken; })) return {PollStatus::Pending};
    } else {
      wait->cv.wait(lock, [&] { return wait->woken; });
    }
    wait->woken = false;
  }
}

}  // namespace halvore::speaker
