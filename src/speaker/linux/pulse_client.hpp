// The program's only door to the PulseAudio client library. Nothing outside
// src/speaker/linux/pulse_client.cpp includes a PulseAudio header.
//
// Two uses: a blocking record stream through the simple API (one per capture
// thread), and a short-lived asynchronous connection that lists the server's
// sinks or sources. Every PulseAudio object is owned by an RAII holder and
// released on every path.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "speaker/speaker_stream.hpp"

namespace halvore::speaker::pulse {

// Opens a record stream of `source` in the capture format (float32
// little-endian, mono, 44,100 Hz) for the application "halvore", stream
// "System Audio Capture". Throws RecorderError with PulseAudio's text.
std::unique_ptr<AudioRecorder> open_recorder(const std::string& source);

enum class DeviceKind { Sources, Sinks };

// One sink or source as the server describes it. PulseAudio may leave either
// text out; the texts are the server's bytes, not necessarily UTF-8.
struct ServerDevice {
  std::optional<std::string> name;
  std::optional<std::string> description;
};

struct DeviceListing {
  std::optional<std::string> default_name;  // default source or sink
  std::vector<ServerDevice> devices;        // in the server's order
  bool complete = true;                     // false when the list was cut short by the deadline or a failed iteration
};

// A failure to reach the server; what() is one of "Failed to create
// PulseAudio mainloop", "Failed to create PulseAudio context", "Failed to
// connect to PulseAudio", "Failed to iterate mainloop", "PulseAudio context
// failed", "Timed out connecting to PulseAudio".
class ConnectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Connects to the default server, asks for its information and the list of
// sources or sinks, and disconnects. Nothing waits past `deadline`: a
// connection not ready by then fails, and a list not finished by then is
// answered with the entries received so far.
DeviceListing list_devices(DeviceKind kind, std::chrono::steady_clock::time_point deadline);

}  // namespace halvore::speaker::pulse
