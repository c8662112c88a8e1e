/*
 * Drives SpeakerStream with fake recorders and checks what its consumer receives through polling,
 * blocking waits and coroutines. Audio passes from an AudioRecorder made by the given opener,
 * through the stream's reader thread and its bounded queue, to the test. FakeRecorder blocks in
 * read until its shared FakeSource releases a block, so a test decides when data arrives and
 * learns from the read counters when earlier blocks have been handled. HeldOpen and FlakyServer
 * replace it where the open hangs or the connection drops. A stream that owns its reader waits for
 * the running read when destroyed, so tests must release blocked reads before their streams go out
 * of scope.
 */
#include "speaker/speaker_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "speaker/log_capture.hpp"

namespace halvore::speaker {
namespace {

using namespace std::chrono_literals;

// A recorder driven by the test: every read blocks until the test releases
// a block, and sample k of the recording has the value k, so order and loss
// are visible in the samples themselves.
struct FakeSource {
  // Guards the fields below, which the test thread and the reader thread both use. One condition
  // variable serves both directions: the test waits on it for reads to begin, and the reads wait
  // on it for released blocks.
  std::mutex mutex;
  std::condition_variable cv;
  // A running total, not a remaining balance: a read may finish while released is greater than
  // reads_done. After release(2) the first two reads pass, and the third blocks at 2 > 2 until
  // another release.
  size_t released = 0;  // blocks the reads may deliver
  bool unlimited = false;
  // Counted on entry to read, while reads_done is counted when the read is let through. The two
  // differ by one while a read is blocked.
  size_t reads_started = 0;
  size_t reads_done = 0;
  bool closed = false;

  void release(size_t blocks) {
    std::lock_guard lock(mutex);
    released += blocks;
    cv.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex);
    // Lifts the limit for good, so later reads never block on this source. Tests call it near
    // their end because the stream's destructor waits for the read in progress and would otherwise
    // hang.
    unlimited = true;
    cv.notify_all();
  }
  // Waits until `n` reads have begun, which means every earlier block has
  // been queued and its wake-up handled.
  void wait_reads_started(size_t n) {
    // To know that n released blocks were handled, wait for n + 1 reads: the reader begins the
    // next read only after finishing with the previous block. The ASSERT leaves only this helper
    // on failure, so the calling test carries on after a stall.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return reads_started >= n; })) << "reader stalled";
  }
};

class FakeRecorder final : public AudioRecorder {
 public:
  explicit FakeRecorder(std::shared_ptr<FakeSource> source) : source_(std::move(source)) {}
  // Records that the stream let go of its recorder. The source is shared, so a test can still read
  // closed after the recorder is gone, and source_ is destroyed only after this body has released
  // the mutex.
  ~FakeRecorder() override {
    std::lock_guard lock(source_->mutex);
    source_->closed = true;
    source_->cv.notify_all();
  }

  void read(std::span<uint8_t> buffer) override {
    std::unique_lock lock(source_->mutex);
    // Announces the read before blocking, so a test can wait until the reader is known to be
    // inside read with nothing delivered yet.
    ++source_->reads_started;
    source_->cv.notify_all();
    source_->cv.wait(lock, [&] { return source_->unlimited || source_->released > source_->reads_done; });
    // The block's position is taken under the lock, before reads_done moves on. With reads_done at
    // 2, the block starts at sample 2 * CAPTURE_READ_SAMPLES. The buffer belongs to the caller, so
    // it can be filled after unlocking.
    const size_t first = source_->reads_done * CAPTURE_READ_SAMPLES;
    ++source_->reads_done;
    lock.unlock();
    for (size_t i = 0; i < buffer.size() / 4; ++i) {
      // A float holds whole numbers exactly up to 16,777,216, so tests can compare sample
      // positions with == as long as a recording stays below that length.
      const auto value = static_cast<float>(first + i);
      std::memcpy(&buffer[i * 4], &value, 4);  // the test machine is little-endian like the server format
    }
  }

 private:
  std::shared_ptr<FakeSource> source_;
};

// Each call of the opener makes a new recorder on the same source, so counters and sample
// numbering would continue across recorders.
RecorderOpener fake_opener(std::shared_ptr<FakeSource> source) {
  return
      [source](const std::string&) -> std::unique_ptr<AudioRecorder> { return std::make_unique<FakeRecorder>(source); };
}

RecorderOpener failing_opener(std::string error) {
  return [error](const std::string&) -> std::unique_ptr<AudioRecorder> { throw RecorderError(error); };
}

TEST(SpeakerInput, MapsDeviceIdToMonitorSource) {
  // A missing, empty or exactly lower-case "default" id gives no source name. Other ids get
  // ".monitor" appended without a look at their ending, which is why "vs.monitor" becomes
  // "vs.monitor.monitor".
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"default", std::nullopt},
      {"Default", "Default.monitor"},  // case matters
      {"alsa_output.pci", "alsa_output.pci.monitor"},
      {"vs.monitor", "vs.monitor.monitor"},
  };
  for (const auto& [id, source] : cases) EXPECT_EQ(SpeakerInput(id).source_name(), source) << id.value_or("<none>");
}

TEST(SpeakerInput, DefaultMonitorIsOpenedWhenNoSourceIsNamed) {
  std::string opened;
  auto source = std::make_shared<FakeSource>();
  // Reads must be free to finish before the stream is destroyed at the end of the test, since
  // nothing here releases single blocks.
  source->release_all();
  SpeakerStream stream = SpeakerInput("").stream([&](const std::string& name) {
    // The opener runs before stream() returns, so the test can read this string straight
    // afterwards. With no named source, the stream asks for the default monitor by its special
    // name.
    opened = name;
    return std::make_unique<FakeRecorder>(source);
  });
  EXPECT_EQ(opened, "@DEFAULT_MONITOR@");
  EXPECT_EQ(stream.sample_rate(), 44'100u);
}

TEST(SpeakerStream, FailedStartGivesAnEndedStream) {
  // A RecorderError has its message passed on to stderr, while another exception type gives a
  // general line without relying on its text. Both must leave a usable object that reports its end
  // instead of throwing at the caller.
  struct Case {
    RecorderOpener opener;
    const char* stderr_line;
  };
  const Case cases[] = {
      {failing_opener("Connection refused"),
       "Audio initialization failed: Failed to create PulseAudio simple connection: Connection refused\n"},
      {[](const std::string&) -> std::unique_ptr<AudioRecorder> { throw std::runtime_error("boom"); },
       "Failed to receive audio init signal: "},
  };
  for (const Case& c : cases) {
    testing_support::LogCapture log;
    testing::internal::CaptureStderr();
    SpeakerStream stream = SpeakerInput(std::nullopt).stream(c.opener);
    const std::string err = testing::internal::GetCapturedStderr();
    // Searches for the text instead of comparing the whole output, because the second case lists
    // only the beginning of its line.
    EXPECT_NE(err.find(c.stderr_line), std::string::npos) << err;
    EXPECT_EQ(stream.sample_rate(), 44'100u);
    int wakes = 0;
    EXPECT_EQ(stream.poll([&] { ++wakes; }).status, PollStatus::Ended);
    // An ended stream must answer at once even in the blocking call; waiting for a block here
    // would hang, as no reader will ever deliver one.
    EXPECT_EQ(stream.next_blocking(), std::nullopt);
    // An Ended result is final, so the waker passed to poll must not be called for it.
    EXPECT_EQ(wakes, 0);
    // Picks the RecorderError case by the first letter of its expected line, "Audio" against
    // "Failed". Only that case has its log lines checked: one for the connection and one for the
    // failed start.
    if (c.stderr_line[0] == 'A') {
      const auto lines = log.lines();
      using testing_support::LogCapture;
      EXPECT_EQ(LogCapture::count(lines, "halvore_lib::speaker::linux", "ERROR",
                                  "[capture_audio_loop] Failed to create PulseAudio connection: Connection refused"),
                1u);
      EXPECT_EQ(LogCapture::count(lines, "halvore_lib::speaker::linux", "ERROR",
                                  "[capture_audio_loop] PulseAudio init failed: Failed to create PulseAudio simple "
                                  "connection: Connection refused"),
                1u);
    }
  }
}

TEST(SpeakerStream, DeliversSamplesInOrderOneBlockAtATime) {
  auto source = std::make_shared<FakeSource>();
  SpeakerStream stream = SpeakerInput(std::nullopt).stream(fake_opener(source));
  // Nothing has been released, so the reader sits in its first read and the wait must run out as
  // Pending, not as Ended.
  EXPECT_EQ(stream.next_blocking_for(20ms).status, PollStatus::Pending);

  source->release(2);
  for (size_t b = 0; b < 2; ++b) {
    const Poll p = stream.next_blocking_for(5s);
    ASSERT_EQ(p.status, PollStatus::Ready);
    ASSERT_EQ(p.samples.size(), CAPTURE_READ_SAMPLES);
    // Block b must begin at b * CAPTURE_READ_SAMPLES, so a lost, repeated or swapped block shows
    // up at its first sample.
    for (size_t i = 0; i < p.samples.size(); ++i)
      ASSERT_EQ(p.samples[i], static_cast<float>(b * CAPTURE_READ_SAMPLES + i));
  }
  EXPECT_EQ(stream.next_blocking_for(20ms).status, PollStatus::Pending);
  // Frees the third read, which is blocked by now; without this the stream's destructor would wait
  // for it forever.
  source->release_all();
}

// A stage on the reader thread sees every sample once and in order, the
// blocks queued before it was set included, and the consumer is woken only
// for the blocks the stage asks it to be.
TEST(SpeakerStream, ReaderStageSeesEveryBlockInOrderAndWakesOnRequest) {
  // What the stage sees outlives the test's locals: the reader thread calls
  // the stage until the stream has been stopped.
  struct Seen {
    // The stage writes on the reader thread while the test reads from its own, so both take this
    // mutex.
    std::mutex mutex;
    std::vector<float> samples;
    size_t blocks = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto source = std::make_shared<FakeSource>();
  SpeakerStream stream = SpeakerInput(std::nullopt).stream(fake_opener(source));
  source->release(2);
  source->wait_reads_started(3);  // two blocks queued before the stage

  // Captures the shared pointer by value so that Seen stays alive as long as the stage does. The
  // two blocks already queued count as blocks 1 and 2, so the first new block is the third and
  // asks for a wake.
  stream.process_on_reader([seen](std::span<const float> block) {
    std::lock_guard lock(seen->mutex);
    seen->samples.insert(seen->samples.end(), block.begin(), block.end());
    return ++seen->blocks % 3 == 0;  // every third block wakes the consumer
  });
  source->release(4);
  // Releases add up to six blocks, so the start of a seventh read proves that the stage has
  // finished with block six. Blocks 3 and 6 are the ones that returned true.
  source->wait_reads_started(7);

  // Six blocks in all: two wakes, each an empty block; nothing else queued.
  for (int wake = 0; wake < 2; ++wake) {
    // With a stage set, the samples go to the stage and a wake reaches the consumer as a Ready
    // result with no samples.
    const Poll p = stream.next_blocking_for(5s);
    ASSERT_EQ(p.status, PollStatus::Ready);
    EXPECT_TRUE(p.samples.empty());
  }
  EXPECT_EQ(stream.next_blocking_for(20ms).status, PollStatus::Pending);
  {
    // The reader is still running, blocked in read seven, so the shared vector is read under its
    // lock.
    std::lock_guard lock(seen->mutex);
    ASSERT_EQ(seen->samples.size(), 6 * CAPTURE_READ_SAMPLES);
    for (size_t i = 0; i < seen->samples.size(); ++i) ASSERT_EQ(seen->samples[i], static_cast<float>(i));
  }
  source->release_all();
}

TEST(SpeakerStream, SlowConsumerKeepsOnlyTheNewestSamples) {
  testing_support::LogCapture log;
  auto source = std::make_shared<FakeSource>();
  SpeakerStream stream = SpeakerInput(std::nullopt).stream(fake_opener(source));
  // Twelve blocks more than the queue holds, so the twelve oldest must be dropped one at a time,
  // each with its own warning.
  const size_t blocks = CAPTURE_QUEUE_BOUND / CAPTURE_READ_SAMPLES + 12;
  source->release(blocks);
  // Waits for one read beyond the released blocks, so the last block is queued and its overflow
  // logged before the draining starts.
  source->wait_reads_started(blocks + 1);

  const size_t total = blocks * CAPTURE_READ_SAMPLES;
  size_t count = 0;
  float first = -1.0f;
  float last = -1.0f;
  // Empties the queue without waiting. The reader is blocked meanwhile, so nothing is added during
  // the loop and it ends at the first Pending.
  for (Poll p = stream.poll([] {}); p.status == PollStatus::Ready; p = stream.poll([] {})) {
    if (count == 0) first = p.samples.front();
    last = p.samples.back();
    count += p.samples.size();
  }
  EXPECT_EQ(count, CAPTURE_QUEUE_BOUND);
  // Samples are numbered from 0, so after dropping the oldest ones the first left is total -
  // CAPTURE_QUEUE_BOUND and the last is total - 1. Dropping the newest instead would leave the
  // first at 0.
  EXPECT_EQ(first, static_cast<float>(total - CAPTURE_QUEUE_BOUND));
  EXPECT_EQ(last, static_cast<float>(total - 1));
  // One warning for each block that pushed the queue over its bound.
  const auto lines = log.lines();
  // The log lines were copied before this call on purpose: once reads are unlimited and nobody
  // polls, the queue can overflow again and add more warnings to the count.
  source->release_all();
  EXPECT_EQ(testing_support::LogCapture::count(lines, "halvore_lib::speaker::linux", "WARN",
                                               "[capture_audio_loop] Linux buffer overflow - dropped 1024 samples"),
            12u);
}

TEST(SpeakerStream, EmptyPollIsWokenOncePerStoredWaker) {
  auto source = std::make_shared<FakeSource>();
  SpeakerStream stream = SpeakerInput(std::nullopt).stream(fake_opener(source));
  // Atomic because the waker runs on the reader thread while the test reads the count.
  std::atomic<int> wakes = 0;
  const Waker waker = [&] { ++wakes; };

  // A Pending poll stores the waker, and the first block uses it up. Blocks two and three find
  // none stored, so three blocks give one wake.
  ASSERT_EQ(stream.poll(waker).status, PollStatus::Pending);
  source->release(3);
  source->wait_reads_started(4);
  EXPECT_EQ(wakes, 1);  // three blocks, one wake

  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(stream.poll(waker).status, PollStatus::Ready);
  // The queue is empty again, so this poll stores the waker anew; the next block then raises the
  // count from 1 to 2.
  ASSERT_EQ(stream.poll(waker).status, PollStatus::Pending);
  source->release(1);
  source->wait_reads_started(5);
  EXPECT_EQ(wakes, 2);
  source->release_all();
}

TEST(SpeakerStream, DropWaitsForTheReadInProgressAndClosesTheRecording) {
  auto source = std::make_shared<FakeSource>();
  auto stream = std::make_unique<SpeakerStream>(SpeakerInput(std::nullopt).stream(fake_opener(source)));
  // Makes sure the reader is inside read before the drop begins; otherwise the stop could come
  // first and the drop would have no read to wait for.
  source->wait_reads_started(1);

  std::atomic<bool> dropped = false;
  // The drop runs on its own thread because it blocks until the read returns, and the test must
  // stay free to release that read.
  std::thread dropper([&] {
    stream.reset();
    dropped = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(dropped) << "the drop must wait for the blocked read";
  // Lets the blocked read return. The reader must then notice the stop and close the recorder
  // without beginning a second read, which the counters confirm below.
  source->release(1);
  dropper.join();
  EXPECT_TRUE(dropped);
  std::lock_guard lock(source->mutex);
  EXPECT_TRUE(source->closed);
  EXPECT_EQ(source->reads_started, 1u) << "no read may start after the stop";
}

TEST(SpeakerStream, WithAJoinerTheDropNeverWaitsForTheRead) {
  auto source = std::make_shared<FakeSource>();
  // Declared before the stream, so it still exists when the drop calls the joiner and moves the
  // reader thread into it.
  std::thread handed;
  StreamOptions options;
  options.open = fake_opener(source);
  // The joiner takes over ownership of the reader thread. Whoever receives it must join it,
  // because destroying a joinable std::thread terminates the program.
  options.join = [&](std::thread reader) { handed = std::move(reader); };
  auto stream = std::make_unique<SpeakerStream>(SpeakerInput(std::nullopt).stream(std::move(options)));
  source->wait_reads_started(1);

  stream.reset();  // the read is still blocked: the drop returns anyway
  ASSERT_TRUE(handed.joinable());
  {
    // The reader still holds its recorder inside the blocked read, so the recording cannot be
    // closed yet even though the stream is gone.
    std::lock_guard lock(source->mutex);
    EXPECT_FALSE(source->closed);
  }
  source->release(1);
  handed.join();
  std::lock_guard lock(source->mutex);
  EXPECT_TRUE(source->closed);
  EXPECT_EQ(source->reads_started, 1u) << "no read may start after the stop";
}

// An open that the sound server holds up until the test lets it go.
struct HeldOpen {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  // Set once the opener is running, so a test can time its stop to fall inside a hanging open.
  bool entered = false;
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();

  RecorderOpener opener() {
    // Captures this, so the HeldOpen must outlive the reader thread that calls it. The test meets
    // this by joining the handed-over thread before the object leaves scope.
    return [this](const std::string&) -> std::unique_ptr<AudioRecorder> {
      std::unique_lock lock(mutex);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
      return std::make_unique<FakeRecorder>(source);
    };
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

TEST(SpeakerStream, AnOpenThatHangsEndsAtItsTimeOutOrAtAStop) {
  struct Case {
    const char* name;
    bool cancel;  // else the time-out ends the wait
    const char* stderr_line;
  } cases[] = {
      {"time-out", false,
       "Audio initialization failed: Timed out after 200 ms waiting for PulseAudio to open the recording\n"},
      {"stop", true, "Audio initialization failed: Cancelled by a stop\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldOpen held;
    std::stop_source stop;
    std::thread handed;
    StreamOptions options;
    options.open = held.opener();
    // The stop case gets a 30 s limit, so finishing within the 5 s checked below can only be due
    // to the stop. The other case has no stop request and ends at its 200 ms.
    options.open_timeout = c.cancel ? std::chrono::milliseconds(30'000) : std::chrono::milliseconds(200);
    options.cancel = stop.get_token();
    // The opener is still blocked when stream() gives up, so the reader cannot be joined there;
    // the joiner receives it and the test joins it later.
    options.join = [&](std::thread reader) { handed = std::move(reader); };
    std::thread stopper;
    if (c.cancel) {
      stopper = std::thread([&] {
        {
          std::unique_lock lock(held.mutex);
          // Waits for the open to begin before asking for the stop, so the test covers cancelling
          // a running open and not one cancelled in advance.
          held.cv.wait(lock, [&] { return held.entered; });
        }
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
      });
    }
    testing::internal::CaptureStderr();
    const auto begun = std::chrono::steady_clock::now();
    SpeakerStream stream = SpeakerInput(std::nullopt).stream(std::move(options));
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_line);
    EXPECT_LT(took, 5s);  // a hang, not a speed limit
    EXPECT_EQ(stream.sample_rate(), 44'100u);
    EXPECT_EQ(stream.poll([] {}).status, PollStatus::Ended);
    // The stopper uses locals of this loop round by reference, so it must be finished before they
    // are destroyed.
    if (stopper.joinable()) stopper.join();

    // The open returns late: the reader closes that recording without reading.
    ASSERT_TRUE(handed.joinable());
    // Lets the opener return a recorder that nobody waits for any more. It must be destroyed
    // without a single read, so closed is true while reads_started stays 0.
    held.release();
    handed.join();
    std::lock_guard lock(held.source->mutex);
    EXPECT_TRUE(held.source->closed);
    EXPECT_EQ(held.source->reads_started, 0u);
  }
}

// A sound server that can go away and come back. Reads take 5 ms.
struct FlakyServer {
  std::mutex mutex;
  bool up = true;
  int opens = 0;

  struct Recorder : AudioRecorder {
    explicit Recorder(FlakyServer& s) : server(s) {}
    void read(std::span<uint8_t> buffer) override {
      // Sleeps before taking the lock, so set_up and the opener are not held up by a read in
      // progress. The state is checked after the sleep, so a change during it already affects this
      // read.
      std::this_thread::sleep_for(5ms);
      std::lock_guard lock(server.mutex);
      if (!server.up) throw RecorderError("Connection terminated");
      std::fill(buffer.begin(), buffer.end(), 0);
    }
    // A plain reference, so the server must be declared before the stream that uses it and
    // destroyed after it.
    FlakyServer& server;
  };

  RecorderOpener opener() {
    return [this](const std::string&) -> std::unique_ptr<AudioRecorder> {
      std::lock_guard lock(mutex);
      // Counts attempts, failed ones included, so the test can judge how often the reader tries
      // again.
      ++opens;
      if (!up) throw RecorderError("Connection refused");
      return std::make_unique<Recorder>(*this);
    };
  }
  void set_up(bool value) {
    std::lock_guard lock(mutex);
    up = value;
  }
  int open_count() {
    std::lock_guard lock(mutex);
    return opens;
  }
};

TEST(SpeakerStream, ALostRecordingIsReopenedWhenTheServerReturns) {
  testing_support::LogCapture log;
  // Server, mutex and flow are declared before the stream. Locals are destroyed in reverse order,
  // so the reader has stopped before the objects its callbacks refer to go away.
  FlakyServer server;
  std::mutex mutex;
  std::vector<std::string> flow;
  auto flow_seen = [&] {
    std::lock_guard lock(mutex);
    return flow;
  };
  StreamOptions options;
  options.open = server.opener();
  options.on_flow = [&](bool flowing, const std::string& error) {
    std::lock_guard lock(mutex);
    flow.push_back(flowing ? "flowing" : "lost: " + error);
  };
  SpeakerStream stream = SpeakerInput(std::nullopt).stream(std::move(options));
  ASSERT_EQ(stream.next_blocking_for(1s).status, PollStatus::Ready);

  server.set_up(false);
  // About ten reconnection attempts (the pauses grow from 100 ms).
  std::this_thread::sleep_for(1500ms);
  // Failed attempts after the loss must not report it again: on_flow is called when the state
  // changes, not for each retry.
  EXPECT_EQ(flow_seen(), std::vector<std::string>{"lost: Connection terminated"});
  // The count includes the first successful open, so 3 to 8 means two to seven attempts to
  // reconnect. A constant pause of 100 ms would give about fifteen in 1.5 s.
  EXPECT_GE(server.open_count(), 3);
  EXPECT_LE(server.open_count(), 8) << "the pauses between attempts must grow";

  // Drain what was read before the loss, then the stream waits for audio.
  while (stream.poll([] {}).status == PollStatus::Ready) {
  }
  // The queue was emptied while the server was down, so the Ready expected below can only come
  // from audio read after the reopening.
  server.set_up(true);
  // Polls for the second flow event for at most 400 * 10 ms, about four seconds, to leave room for
  // a long pause between attempts.
  for (int i = 0; i < 400 && flow_seen().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(flow_seen(), (std::vector<std::string>{"lost: Connection terminated", "flowing"}));
  EXPECT_EQ(stream.next_blocking_for(2s).status, PollStatus::Ready) << "audio flows again";

  const auto lines = log.lines();
  using testing_support::LogCapture;
  const std::string_view target = "halvore_lib::speaker::linux";
  EXPECT_EQ(
      LogCapture::count(lines, target, "ERROR", "[capture_audio_loop] PulseAudio read error: Connection terminated"),
      1u);
  EXPECT_EQ(LogCapture::count(lines, target, "WARN", "[capture_audio_loop] PulseAudio recording lost, reconnecting"),
            1u);
  // The first failed attempt is logged, the next ones not within ten seconds.
  EXPECT_EQ(LogCapture::count(lines, target, "WARN",
                              "[capture_audio_loop] PulseAudio still unreachable, retrying: Connection refused"),
            1u);
  EXPECT_EQ(LogCapture::count(lines, target, "INFO", "[capture_audio_loop] PulseAudio recording reopened"), 1u);
}

TEST(SpeakerStream, DropWakesAWaitingConsumer) {
  auto source = std::make_shared<FakeSource>();
  auto stream = std::make_unique<SpeakerStream>(SpeakerInput(std::nullopt).stream(fake_opener(source)));
  std::atomic<int> wakes = 0;
  ASSERT_EQ(stream->poll([&] { ++wakes; }).status, PollStatus::Pending);
  // With the reader blocked in its first read and the waker already stored, the stop is the only
  // event that can call it.
  source->wait_reads_started(1);

  // No block is released, so only the stop can wake the consumer; the drop
  // itself then waits for the blocked read.
  std::thread dropper([&] { stream.reset(); });
  for (int i = 0; i < 500 && wakes == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(wakes, 1);
  source->release(1);
  dropper.join();
  // The block released for the dying stream must not cause a second wake.
  EXPECT_EQ(wakes, 1);
}

TEST(SpeakerStream, MovedFromStreamHasEnded) {
  auto source = std::make_shared<FakeSource>();
  source->release(1);
  SpeakerStream stream = SpeakerInput(std::nullopt).stream(fake_opener(source));
  // The reader and its queue go with the move. The source object stays valid to poll but answers
  // Ended, while the block released earlier reaches the new owner.
  SpeakerStream owner = std::move(stream);
  EXPECT_EQ(stream.poll([] {}).status, PollStatus::Ended);
  const std::optional<std::vector<float>> block = owner.next_blocking();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->front(), 0.0f);
  source->release_all();
}

// ---- Awaitable consumer -------------------------------------------------------

class SpeakerStreamAsync : public testing::Test {
 protected:
  // Runs `body` as a coroutine on an io_context served by two threads, as the
  // runtime does, and waits for it to finish.
  template <class Body>
  std::exception_ptr run(Body body, asio::cancellation_slot slot = {}) {
    // The completion handler refers to this promise; both io threads are joined before the
    // function returns, so it outlives the handler.
    std::promise<std::exception_ptr> done;
    auto finished = done.get_future();
    // Spawned before the threads start, because io_.run() returns at once when there is no work.
    // It also returns when the coroutine is done, so a second call on the same fixture would first
    // need a restart of io_.
    asio::co_spawn(io_, std::move(body),
                   asio::bind_cancellation_slot(slot, [&done](std::exception_ptr e) { done.set_value(e); }));
    std::thread a([&] { io_.run(); });
    std::thread b([&] { io_.run(); });
    // Gives the coroutine 10 ms, then runs the next step on the test thread if it has not
    // finished. With no steps left the loop ends and get() blocks until completion; steps
    // remaining after an early finish are not run.
    while (finished.wait_for(10ms) != std::future_status::ready && !on_wait_.empty()) {
      auto step = std::move(on_wait_.front());
      on_wait_.erase(on_wait_.begin());
      step();
    }
    std::exception_ptr result = finished.get();
    a.join();
    b.join();
    return result;
  }

  asio::io_context io_;
  std::vector<std::function<void()>> on_wait_;  // steps the test takes while the coroutine runs
};

TEST_F(SpeakerStreamAsync, AwaitsSamplesAcrossWakes) {
  auto source = std::make_shared<FakeSource>();
  SpeakerStream stream = SpeakerInput(std::nullopt).stream(fake_opener(source));
  std::vector<float> got;
  // Each step sleeps before releasing its block, so the coroutine is normally suspended in next()
  // when the data arrives and has to be resumed from the reader thread.
  on_wait_.push_back([&] {
    std::this_thread::sleep_for(30ms);
    source->release(1);
  });
  on_wait_.push_back([&] {
    std::this_thread::sleep_for(30ms);
    source->release(1);
  });

  auto error = run([&]() -> asio::awaitable<void> {
    for (size_t b = 0; b < 2; ++b) {
      std::optional<std::vector<float>> block = co_await stream.next();
      if (!block) co_return;
      got.insert(got.end(), block->begin(), block->end());
    }
  });
  EXPECT_EQ(error, nullptr);
  ASSERT_EQ(got.size(), 2 * CAPTURE_READ_SAMPLES);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<float>(i));
  source->release_all();
}

TEST_F(SpeakerStreamAsync, TimeLimitAndEnd) {
  auto source = std::make_shared<FakeSource>();
  SpeakerStream running = SpeakerInput(std::nullopt).stream(fake_opener(source));
  // Keeps the expected start failure of the second stream out of the test output; the captured
  // text is thrown away.
  testing::internal::CaptureStderr();
  SpeakerStream failed = SpeakerInput(std::nullopt).stream(failing_opener("Connection refused"));
  testing::internal::GetCapturedStderr();

  // Both results start with values the coroutine must not produce, so an untouched variable fails
  // the checks below.
  PollStatus timed = PollStatus::Ready;
  std::optional<std::vector<float>> end = std::vector<float>{1.0f};
  auto error = run([&]() -> asio::awaitable<void> {
    timed = (co_await running.next_for(30ms)).status;
    end = co_await failed.next();
  });
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(timed, PollStatus::Pending);
  EXPECT_EQ(end, std::nullopt);
  source->release_all();
}

TEST_F(SpeakerStreamAsync, CancellingTheWaitAbortsTheTask) {
  auto source = std::make_shared<FakeSource>();
  SpeakerStream stream = SpeakerInput(std::nullopt).stream(fake_opener(source));
  asio::cancellation_signal signal;
  on_wait_.push_back([&] {
    std::this_thread::sleep_for(30ms);
    // Posts the emit so that it runs on a thread serving io_ and not on the test thread. The slot
    // was bound to the coroutine's completion handler in run().
    asio::post(io_, [&] { signal.emit(asio::cancellation_type::terminal); });
  });

  // No block is ever released, so next() can end only by the cancellation. It must leave the
  // coroutine as an exception instead of returning an empty result that looks like the end of the
  // stream.
  auto error = run([&]() -> asio::awaitable<void> { co_await stream.next(); }, signal.slot());
  ASSERT_NE(error, nullptr);
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  source->release_all();
}

}  // namespace
}  // namespace halvore::speaker
