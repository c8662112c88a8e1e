#include "speaker/linux/pulse_client.hpp"

#include <algorithm>
#include <climits>
#include <memory>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/simple.h>

namespace halvore::speaker::pulse {
namespace {

// ---- Record stream (simple API) --------------------------------------------

class SimpleRecorder final : public AudioRecorder {
 public:
  explicit SimpleRecorder(pa_simple* handle) : handle_(handle) {}
  ~SimpleRecorder() override { pa_simple_free(handle_); }
  SimpleRecorder(const SimpleRecorder&) = delete;
  SimpleRecorder& operator=(const SimpleRecorder&) = delete;

  void read(std::span<uint8_t> buffer) override {
    int error = 0;
    if (pa_simple_read(handle_, buffer.data(), buffer.size(), &error) < 0) throw RecorderError(pa_strerror(error));
  }

 private:
  pa_simple* handle_;
};

// ---- Device listing (asynchronous API) --------------------------------------

struct MainloopDeleter {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct OperationDeleter {
  // The callback of an unfinished operation must never run once its state is
  // gone, so an operation is cancelled before it is released.
  void operator()(pa_operation* o) const {
    if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) pa_operation_cancel(o);
    pa_operation_unref(o);
  }
};
using Mainloop = std::unique_ptr<pa_mainloop, MainloopDeleter>;
using Context = std::unique_ptr<pa_context, ContextDeleter>;
using Operation = std::unique_ptr<pa_operation, OperationDeleter>;

enum class Iteration { Ran, Failed, TimedOut };

// One main-loop iteration that blocks at most until `deadline`. Prepare, poll
// and dispatch are the three steps of a blocking iteration; splitting them is
// what lets the wait be bounded.
Iteration iterate(pa_mainloop* loop, std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return Iteration::TimedOut;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  const int timeout = static_cast<int>(std::clamp<long long>(micros, 1, INT_MAX));
  if (pa_mainloop_prepare(loop, timeout) < 0) return Iteration::Failed;
  if (pa_mainloop_poll(loop) < 0) return Iteration::Failed;
  if (pa_mainloop_dispatch(loop) < 0) return Iteration::Failed;
  return Iteration::Ran;
}

// Lives on the caller's stack; the callbacks run on the caller's thread inside
// `iterate`, and no callback can run after the operations are released.
struct ListingState {
  DeviceKind kind;
  DeviceListing listing;
  bool done = false;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* state = static_cast<ListingState*>(userdata);
  if (info) {
    const char* name = state->kind == DeviceKind::Sources ? info->default_source_name : info->default_sink_name;
    if (name) state->listing.default_name = name;
  }
  state->done = true;
}

void add_device(ListingState* state, const char* name, const char* description) {
  ServerDevice device;
  if (name) device.name = name;
  if (description) device.description = description;
  state->listing.devices.push_back(std::move(device));
}

// Called once per entry and once more at the end (eol > 0) or in place of
// the rest of the list when the server reports an error (eol < 0).
void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* state = static_cast<ListingState*>(userdata);
  if (eol != 0 || !info) {
    state->done = true;
    return;
  }
  add_device(state, info->name, info->description);
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* state = static_cast<ListingState*>(userdata);
  if (eol != 0 || !info) {
    state->done = true;
    return;
  }
  add_device(state, info->name, info->description);
}

// Waits for the current operation's callback. Returns false when the wait
// ended early (deadline or failed iteration); the caller keeps what it has.
bool wait_done(pa_mainloop* loop, ListingState& state, std::chrono::steady_clock::time_point deadline) {
  while (!state.done) {
    if (iterate(loop, deadline) != Iteration::Ran) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<AudioRecorder> open_recorder(const std::string& source) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = CAPTURE_SAMPLE_RATE;
  spec.channels = 1;

  // Left to the server's defaults, a monitor source delivers in bursts of
  // about two seconds (measured on a null sink: first data after 2.2 s). A
  // fragment of one read makes the server hand over every 23 ms block as soon
  // as it is recorded, which a live assistant needs. The other fields keep the
  // server's defaults.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = CAPTURE_FRAGMENT_BYTES;

  int error = 0;
  pa_simple* handle = pa_simple_new(nullptr, "halvore", PA_STREAM_RECORD, source.c_str(), "System Audio Capture", &spec,
                                    nullptr, &attr, &error);
  if (!handle) throw RecorderError(pa_strerror(error));
  return std::make_unique<SimpleRecorder>(handle);
}

DeviceListing list_devices(DeviceKind kind, std::chrono::steady_clock::time_point deadline) {
  ListingState state{kind, {}, false};

  Mainloop loop(pa_mainloop_new());
  if (!loop) throw ConnectError("Failed to create PulseAudio mainloop");

  // Declared after the loop so that it is released first.
  Context context(pa_context_new(pa_mainloop_get_api(loop.get()), "halvore-device-enum"));
  if (!context) throw ConnectError("Failed to create PulseAudio context");

  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
    throw ConnectError("Failed to connect to PulseAudio");

  for (;;) {
    const Iteration it = iterate(loop.get(), deadline);
    if (it == Iteration::Failed) throw ConnectError("Failed to iterate mainloop");
    if (it == Iteration::TimedOut) throw ConnectError("Timed out connecting to PulseAudio");
    const pa_context_state_t s = pa_context_get_state(context.get());
    if (s == PA_CONTEXT_READY) break;
    if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) throw ConnectError("PulseAudio context failed");
  }

  {
    Operation info(pa_context_get_server_info(context.get(), on_server_info, &state));
    if (!info || !wait_done(loop.get(), state, deadline)) state.listing.complete = false;
  }

  state.done = false;
  Operation list(kind == DeviceKind::Sources ? pa_context_get_source_info_list(context.get(), on_source_info, &state)
                                             : pa_context_get_sink_info_list(context.get(), on_sink_info, &state));
  if (!list || !wait_done(loop.get(), state, deadline)) state.listing.complete = false;

  // Release in the order operation, context, main loop; the operation's
  // deleter cancels it first if the wait ended early.
  list.reset();
  context.reset();
  loop.reset();
  return std::move(state.listing);
}

}  // namespace halvore::speaker::pulse
