// System-audio capture: `SpeakerInput` names the sound server's source to
// record (the monitor of an output device), `SpeakerInput::stream` opens it on
// a reader thread of its own and hands back a `SpeakerStream` of mono 32-bit
// float samples at 44,100 Hz, one block per poll: the samples of one read
// (1,024), in recording order.
//
// The stream is consumed by one task at a time, either from an Asio coroutine
// (`next`, `next_for`) or by a plain thread (`next_blocking`,
// `next_blocking_for`). Starting never fails: when the recording cannot be
// opened, the stream is returned already ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace halvore::speaker {

inline constexpr uint32_t CAPTURE_SAMPLE_RATE = 44'100;
inline constexpr size_t CAPTURE_READ_BYTES = 4'096;
inline constexpr size_t CAPTURE_READ_SAMPLES = CAPTURE_READ_BYTES / sizeof(float);
// What the sound server is asked to hand over at a time: one read. A
// fragment of several reads would wake the reader thread less often, but the
// server then lets the sink run that far ahead, and a monitor loses audio when
// a stream starts playing into the sink: of a one-second tone, 20 ms at two
// reads and 63 ms at four (bench/vad_endpoint_delay.cpp on a null sink).
inline constexpr size_t CAPTURE_FRAGMENT_BYTES = CAPTURE_READ_BYTES;
// About 2.97 s of audio; a consumer that falls further behind loses the oldest.
inline constexpr size_t CAPTURE_QUEUE_BOUND = 131'072;
// The first pause before reopening a recording whose read failed; doubled
// after each failed attempt up to CAPTURE_RECONNECT_MAX.
inline constexpr auto CAPTURE_READ_RETRY_PAUSE = std::chrono::milliseconds(100);
// How long a start waits for the sound server to open the recording.
inline constexpr auto CAPTURE_OPEN_TIMEOUT = std::chrono::seconds(5);
inline constexpr auto CAPTURE_RECONNECT_MAX = std::chrono::seconds(2);
// A reader that keeps failing to reconnect repeats its log line at most this often.
inline constexpr auto CAPTURE_RECONNECT_LOG_EVERY = std::chrono::seconds(10);
inline constexpr std::string_view DEFAULT_MONITOR_SOURCE = "@DEFAULT_MONITOR@";

// One open recording in the capture format (float32 little-endian, mono,
// 44,100 Hz). Destroying it closes the connection.
class AudioRecorder {
 public:
  virtual ~AudioRecorder() = default;
  // Blocks until `buffer` is full. Throws RecorderError with the sound
  // server's text when the read failed.
  virtual void read(std::span<uint8_t> buffer) = 0;
};

// The sound server refused to open a recording or to read from it; the text
// is the server's own.
class RecorderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens a recording of the named source, or throws RecorderError. The sound
// server's opener is the default; tests and benchmarks hand in their own.
using RecorderOpener = std::function<std::unique_ptr<AudioRecorder>(const std::string& source)>;

// Called by the stream's reader thread when the consumer should poll again.
using Waker = std::function<void()>;

// Takes over a reader thread that has been told to stop and joins it. The
// capture commands join on the blocking pool, so that neither the main
// thread nor a task thread ever waits for a read the sound server holds up.
using ThreadJoiner = std::function<void(std::thread)>;

// Told on the reader thread when the recording's connection was lost
// (`flowing` false, the sound server's error text) and when it was reopened
// (`flowing` true, empty text). Never called once the stream has stopped.
using FlowListener = std::function<void(bool flowing, const std::string& error)>;

struct StreamOptions {
  RecorderOpener open;  // the sound server's opener when empty
  // A recording not open by then ends the start with a time-out.
  std::chrono::steady_clock::duration open_timeout = CAPTURE_OPEN_TIMEOUT;
  // A stop requested here ends the wait for the open at once.
  std::stop_token cancel;
  ThreadJoiner join;  // joins in place when empty
  FlowListener on_flow;
};

enum class PollStatus { Ready, Ended, Pending };

struct Poll {
  PollStatus status = PollStatus::Pending;
  std::vector<float> samples = {};  // when Ready: one block, never empty
};

class SpeakerStream;

class SpeakerInput {
 public:
  // Maps the id of an output device to the source to record: no id, the
  // empty id or exactly "default" mean the server's default monitor; any
  // other id is a sink name and gets ".monitor" appended.
  explicit SpeakerInput(std::optional<std::string> device_id);

  // The source name to record; none means the default monitor.
  const std::optional<std::string>& source_name() const { return source_name_; }

  // Starts the reader thread and waits for it to report whether the
  // recording opened, at most `open_timeout` and only until `cancel` is
  // requested. Never fails; a failed, timed-out or cancelled start prints
  // "Audio initialization failed: {}" on standard error and gives an ended
  // stream with the rate 44,100.
  SpeakerStream stream() &&;
  SpeakerStream stream(RecorderOpener open) &&;
  SpeakerStream stream(StreamOptions options) &&;

 private:
  std::optional<std::string> source_name_;
};

class SpeakerStream {
 public:
  SpeakerStream(SpeakerStream&& other) noexcept;
  SpeakerStream& operator=(SpeakerStream&& other) noexcept;
  SpeakerStream(const SpeakerStream&) = delete;
  SpeakerStream& operator=(const SpeakerStream&) = delete;
  // Stops the recording and hands the reader thread to the joiner (without
  // one, joins it here: waits for the read in progress, about 23 ms, or the
  // pause before a reconnection to finish).
  ~SpeakerStream();

  uint32_t sample_rate() const { return sample_rate_; }

  // Stops the recording and joins the reader thread here, whatever joiner
  // the stream was given; the stream has ended afterwards. For blocking
  // work that must know the recording is closed.
  void close();

  // One poll: the oldest queued block, the end (only once the start failed
  // and the queue is empty), or pending, in which case `waker` is stored and
  // called once when the next block of 1,024 samples has been queued. A
  // block that overflowed the queue may come out shorter (its oldest samples
  // dropped).
  Poll poll(const Waker& waker);

  // The next block, or nothing once the stream has ended. Cancelling the
  // awaiting operation (Asio per-operation cancellation, e.g. aborting the
  // task) throws asio::system_error with asio::error::operation_aborted.
  // A stream that has been awaited keeps a timer (or, for a wait without a
  // time limit, a stored completion) of the awaiting executor, so
  // it must be destroyed before that executor's io_context (owning it in the
  // consuming task does that).
  asio::awaitable<std::optional<std::vector<float>>> next();
  // The same with a time limit: Pending when no block came in time.
  asio::awaitable<Poll> next_for(std::chrono::steady_clock::duration timeout);

  // Hands every block, from now on, to `stage` on the reader thread instead
  // of queueing it (blocks already queued go through it first, here, in
  // recording order). The consumer is woken only when `stage` returns true:
  // its wait then yields an empty block. A consumer that does its work per
  // block there saves the thread hand-off of every read, which costs more
  // than most work done on a block. Set once, before the stream is awaited.
  void process_on_reader(std::function<bool(std::span<const float>)> stage);

  // Blocking forms for plain threads.
  std::optional<std::vector<float>> next_blocking();
  Poll next_blocking_for(std::chrono::steady_clock::duration timeout);

 private:
  friend class SpeakerInput;
  struct Shared;
  struct AsyncWait;
  struct BlockingWait;

  SpeakerStream(std::shared_ptr<Shared> shared, std::thread thread, uint32_t sample_rate, ThreadJoiner join);
  void stop();
  static asio::awaitable<std::tuple<std::error_code>> wait_for_wake(
      const std::shared_ptr<AsyncWait>& wait, std::optional<std::chrono::steady_clock::time_point> deadline,
      const asio::any_io_executor& executor);
  asio::awaitable<Poll> next_until(std::optional<std::chrono::steady_clock::time_point> deadline);
  Poll next_blocking_until(std::optional<std::chrono::steady_clock::time_point> deadline);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;  // not joinable once joined, or when the start failed
  ThreadJoiner join_;
  uint32_t sample_rate_ = CAPTURE_SAMPLE_RATE;
  // Made on first use by the awaiting and the blocking consumer.
  std::shared_ptr<AsyncWait> async_wait_;
  Waker async_waker_;
  std::shared_ptr<BlockingWait> blocking_wait_;
  Waker blocking_waker_;
};

}  // namespace halvore::speaker
