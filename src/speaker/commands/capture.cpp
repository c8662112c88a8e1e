#include "speaker/commands/capture.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "app_log/log.hpp"
#include "cloud_stt/utterance.hpp"
#include "latency_debug/latency_debug.hpp"
#include "lib/app.hpp"
#include "lib/events.hpp"
#include "lib/tasks.hpp"
#include "speaker/continuous.hpp"
#include "speaker/vad.hpp"

namespace halvore::speaker {
namespace {

using std::chrono::milliseconds;

std::string poisoned(std::string_view prefix) { return std::string(prefix) + std::string(POISONED_LOCK_TEXT); }

// The last step of a capture task that ended by itself: its handle leaves
// the slot. Only its own handle: a restart may already have put another
// task's there. The capturing flag stays as it is.
void end_of_task(AudioState& state, const TaskHandle& self) {
  auto slot = state.task.lock();
  if (slot.poisoned()) return;
  if (*slot && (*slot)->id() == self.id()) slot->reset();
}

asio::awaitable<void> capture_task(App& app, AudioState& state, VadConfig config, std::shared_ptr<SpeakerStream> stream,
                                   uint32_t rate, TaskHandle self) {
  // A body that fails still ends like one that returned: the recording
  // closes, a continuous recording tells the page it stopped, and the handle
  // leaves the slot so the next start needs no stop. An abort is no failure:
  // the stop command does the ending then.
  std::string failure;
  try {
    if (config.enabled) {
      auto run = run_vad_capture(app.events(), *stream, config, rate);
      co_await std::move(run);
    } else {
      ContinuousDeps deps;
      deps.events = &app.events();
      deps.next_block = [stream](std::chrono::steady_clock::duration timeout) { return stream->next_for(timeout); };
      auto run = run_continuous_capture(std::move(deps), config, rate);
      co_await std::move(run);
    }
  } catch (const std::exception& e) {
    if (self.aborted()) throw;
    failure = e.what();
  } catch (...) {
    if (self.aborted()) throw;
    failure = "unknown error";
  }
  stream.reset();  // stops the sound-server thread
  if (!failure.empty()) {
    app_log::error(CAPTURE_LOG_TARGET, "Capture task failed: " + failure);
    if (!config.enabled) app.events().emit("continuous-recording-stopped", nullptr);
  }
  end_of_task(state, self);
}

// The whole stop sequence, also run by a start that finds a capture running.
// The caller holds `state.commands`.
asio::awaitable<void> stop_sequence(App& app, AudioState& state) {
  std::optional<TaskHandle> task;
  {
    auto slot = state.task.lock();
    if (slot.poisoned()) throw CommandError(poisoned("Failed to acquire task lock: "));
    task.swap(*slot);
  }
  // Not waited for: the task drops at its current wait, without its end step,
  // and its stream goes with it.
  if (task) task->abort();

  auto first_pause = sleep_for(milliseconds(300));
  co_await std::move(first_pause);
  {
    auto capturing = state.capturing.lock();
    if (capturing.poisoned()) throw CommandError(poisoned("Failed to update capturing state: "));
    *capturing = false;
  }
  auto second_pause = sleep_for(milliseconds(200));
  co_await std::move(second_pause);
  app.events().emit("capture-stopped", nullptr);
}

// Ends the wait of a start that is still opening its stream.
void cancel_opening(AudioState& state) {
  std::lock_guard lock(state.opening_mutex);
  if (state.opening) state.opening->request_stop();
}

// Publishes the stop source of a start for as long as it opens its stream.
class OpeningScope {
 public:
  explicit OpeningScope(AudioState& state) : state_(state) {
    std::lock_guard lock(state_.opening_mutex);
    state_.opening = source_;
  }
  ~OpeningScope() {
    std::lock_guard lock(state_.opening_mutex);
    state_.opening.reset();
  }
  OpeningScope(const OpeningScope&) = delete;
  OpeningScope& operator=(const OpeningScope&) = delete;
  std::stop_token token() const { return source_.get_token(); }
  bool cancelled() const { return source_.stop_requested(); }

 private:
  AudioState& state_;
  std::stop_source source_;
};

// Opens the capture stream on the blocking pool. The wait for the sound
// server is bounded and a stop cuts it short; the reader thread is joined on
// the blocking pool, never on a task thread, when the stream is released.
// A recording that is lost and reopened later tells the page through
// `capture-interrupted` (the server's error text) and `capture-resumed` (the
// rate).
asio::awaitable<std::shared_ptr<SpeakerStream>> open_capture_stream(App& app, std::optional<std::string> device_id,
                                                                    RecorderOpener open, std::stop_token cancel) {
  StreamOptions options;
  options.open = std::move(open);
  options.cancel = std::move(cancel);
  options.join = [post = app.runtime().blocking_poster()](std::thread reader) {
    auto held = std::make_shared<std::thread>(std::move(reader));
    post([held] { held->join(); });
  };
  EventBus* bus = &app.events();
  options.on_flow = [bus](bool flowing, const std::string& error) {
    if (flowing) {
      app_log::info(CAPTURE_LOG_TARGET, "System audio capture resumed");
      bus->emit("capture-resumed", CAPTURE_SAMPLE_RATE);
    } else {
      app_log::warn(CAPTURE_LOG_TARGET, "System audio capture interrupted: " + error);
      bus->emit("capture-interrupted", error);
    }
  };
  auto open_stream = [device_id = std::move(device_id), options = std::move(options)]() mutable {
    SpeakerInput input(device_id);
    return std::make_shared<SpeakerStream>(std::move(input).stream(std::move(options)));
  };
  auto opening = app.runtime().blocking(std::move(open_stream));
  co_return co_await std::move(opening);
}

// Closes a stream that no task took over, on the blocking pool; the caller
// goes on once the recording is closed.
asio::awaitable<void> release_stream(App& app, std::shared_ptr<SpeakerStream> stream) {
  auto close = [stream = std::move(stream)]() mutable {
    stream->close();
    stream.reset();
  };
  auto closing = app.runtime().blocking(std::move(close));
  co_await std::move(closing);
}

asio::awaitable<json::Value> stop_command(App& app, AudioState& state) {
  cancel_opening(state);
  auto lock = state.commands.lock();
  AsyncMutex::Guard guard = co_await std::move(lock);
  auto stop = stop_sequence(app, state);
  co_await std::move(stop);
  co_return nullptr;
}

struct StartCaptureArgs {
  std::optional<VadConfig> vad_config;
  std::optional<std::string> device_id;
  static constexpr std::string_view record_name = "StartCaptureArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("vadConfig", &StartCaptureArgs::vad_config),
                      json::field("deviceId", &StartCaptureArgs::device_id)};
  }
};

struct UpdateVadConfigArgs {
  VadConfig config;
  static constexpr std::string_view record_name = "UpdateVadConfigArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("config", &UpdateVadConfigArgs::config)}; }
};

asio::awaitable<json::Value> start_command(App& app, AudioState& state, RecorderOpener open, StartCaptureArgs args) {
  std::optional<VadConfig> given = std::move(args.vad_config);
  std::optional<std::string> device_id = std::move(args.device_id);

  auto lock = state.commands.lock();
  AsyncMutex::Guard guard = co_await std::move(lock);

  bool running = false;
  {
    auto slot = state.task.lock();
    if (slot.poisoned()) throw CommandError(poisoned("Failed to acquire lock: "));
    running = slot->has_value();
  }
  if (running) {
    app_log::warn(CAPTURE_LOG_TARGET, "Capture already running \xE2\x80\x94 stopping before restart");
    auto stop = stop_sequence(app, state);
    co_await std::move(stop);
  }

  if (given) {
    auto settings = state.settings.lock();
    if (settings.poisoned()) throw CommandError(poisoned("Failed to acquire VAD config lock: "));
    *settings = *given;
  }

  // Opening waits for the reader thread's first report, which can take a
  // while with a slow sound server: done on the blocking pool, so the
  // runtime's threads stay free.
  std::shared_ptr<SpeakerStream> stream;
  {
    OpeningScope scope(state);
    auto opening = open_capture_stream(app, device_id, open, scope.token());
    stream = co_await std::move(opening);
    if (scope.cancelled()) {
      // A stop came while the sound server kept the start waiting: the stop
      // wins, and this start ends as if the stop had followed it.
      auto release = release_stream(app, std::move(stream));
      co_await std::move(release);
      co_return nullptr;
    }
  }

  // A start that fails from here on closes its recording before it answers
  // (on the blocking pool: the reader thread is never joined on a task thread).
  std::string failure;
  try {
    const uint32_t rate = stream->sample_rate();
    if (rate < MIN_CAPTURE_RATE || rate > MAX_CAPTURE_RATE) {
      app_log::error(CAPTURE_LOG_TARGET, "Invalid sample rate: " + std::to_string(rate));
      throw CommandError("Invalid sample rate: " + std::to_string(rate) + ". Expected 8000-96000 Hz");
    }

    VadConfig config;
    {
      auto settings = state.settings.lock();
      if (settings.poisoned()) throw CommandError(poisoned("Failed to read VAD config: "));
      config = *settings;
    }
    {
      auto capturing = state.capturing.lock();
      if (capturing.poisoned()) throw CommandError(poisoned("Failed to set capturing state: "));
      *capturing = true;
    }
    app.events().emit("capture-started", rate);

    {
      // The task is started under the slot's lock, so that a task ending at
      // once (no sound server) finds its own handle already stored and clears
      // it. With the lock poisoned no task is started at all: one that could
      // not be stored could never be stopped.
      auto slot = state.task.lock();
      if (slot.poisoned()) throw CommandError(poisoned("Failed to store task: "));
      App* app_ptr = &app;
      AudioState* state_ptr = &state;
      *slot = spawn_task(app.runtime(), [app_ptr, state_ptr, config, stream, rate](TaskHandle self) {
        return capture_task(*app_ptr, *state_ptr, config, stream, rate, self);
      });
    }
    co_return nullptr;
  } catch (const CommandError& e) {
    failure = e.what();
  }
  auto release = release_stream(app, std::move(stream));
  co_await std::move(release);
  throw CommandError(failure);
}

json::Value get_vad_config(AudioState& state) {
  auto settings = state.settings.lock();
  if (settings.poisoned()) throw CommandError(poisoned("Failed to get VAD config: "));
  return json::write(*settings);
}

json::Value update_vad_config(AudioState& state, const VadConfig& config) {
  if (!(config.sensitivity_rms >= 0.0f && config.sensitivity_rms <= 1.0f)) {
    throw CommandError("Invalid sensitivity_rms: must be 0.0-1.0");
  }
  if (config.max_recording_duration_secs > 3600) {
    throw CommandError("Invalid max_recording_duration_secs: must be <= 3600 (1 hour)");
  }
  auto settings = state.settings.lock();
  if (settings.poisoned()) throw CommandError(poisoned("Failed to update VAD config: "));
  *settings = config;
  return nullptr;
}

json::Value get_capture_status(AudioState& state) {
  auto capturing = state.capturing.lock();
  if (capturing.poisoned()) throw CommandError(poisoned("Failed to get capture status: "));
  return *capturing;
}

asio::awaitable<json::Value> manual_stop(App& app) {
  app.events().emit(MANUAL_STOP_EVENT, nullptr);
  auto pause = sleep_for(milliseconds(20));
  co_await std::move(pause);
  co_return nullptr;
}

}  // namespace

asio::awaitable<void> run_vad_capture(EventBus& events, SpeakerStream& stream, VadConfig config, uint32_t rate) {
  EventBus* bus = &events;
  DetectorOutlets outlets;
  outlets.emit = [bus](std::string_view event, const json::Value& payload) { bus->emit(event, payload); };
  outlets.session_open = [] { return cloud_stt::session_open_now(); };
  outlets.trace = [](const latency_debug::Fields& fields) { latency_debug::log(fields); };
  // The detector works on the reader thread, where each block arrives; this
  // task wakes only when it has closed utterances to hand on.
  struct Found {
    std::mutex mutex;
    std::vector<QueuedUtterance> utterances;
  };
  auto found = std::make_shared<Found>();
  auto detector = std::make_shared<VoiceDetector>(config, rate, std::move(outlets));
  stream.process_on_reader([detector, found](std::span<const float> block) {
    std::vector<QueuedUtterance> closed = detector->push(block);
    if (closed.empty()) return false;
    std::lock_guard lock(found->mutex);
    for (QueuedUtterance& u : closed) found->utterances.push_back(std::move(u));
    return true;
  });

  for (;;) {
    auto next = stream.next();
    const std::optional<std::vector<float>> block = co_await std::move(next);
    // The end of the stream drops an open utterance without a word.
    if (!block) co_return;
    std::vector<QueuedUtterance> utterances;
    {
      std::lock_guard lock(found->mutex);
      utterances.swap(found->utterances);
    }
    for (QueuedUtterance& utterance : utterances) {
      auto handing = cloud_stt::enqueue(std::move(utterance.samples), utterance.segment, utterance.rate);
      co_await std::move(handing);
    }
  }
}

void register_capture_commands(CommandTable& table, App& app, AudioState& state, RecorderOpener open) {
  App* app_ptr = &app;
  AudioState* state_ptr = &state;

  // The capture belongs to the program, not to the page that started it:
  // the commands that change it always run to their end.
  table.add_async<StartCaptureArgs>(
      "start_system_audio_capture",
      [app_ptr, state_ptr, open](CallContext, StartCaptureArgs args) {
        return start_command(*app_ptr, *state_ptr, open, std::move(args));
      },
      CallLife::RunsToEnd);
  table.add_async(
      "stop_system_audio_capture", [app_ptr, state_ptr](CallContext) { return stop_command(*app_ptr, *state_ptr); },
      CallLife::RunsToEnd);
  table.add_async("get_vad_config",
                  [state_ptr](CallContext) -> asio::awaitable<json::Value> { co_return get_vad_config(*state_ptr); });
  table.add_async<UpdateVadConfigArgs>(
      "update_vad_config",
      [state_ptr](CallContext, UpdateVadConfigArgs args) -> asio::awaitable<json::Value> {
        co_return update_vad_config(*state_ptr, args.config);
      },
      CallLife::RunsToEnd);
  table.add_async("get_capture_status", [state_ptr](CallContext) -> asio::awaitable<json::Value> {
    co_return get_capture_status(*state_ptr);
  });
  table.add_async(
      "manual_stop_continuous", [app_ptr](CallContext) { return manual_stop(*app_ptr); }, CallLife::RunsToEnd);
}

}  // namespace halvore::speaker
