// The sound server's devices as the front end lists them: output devices
// (sinks, whose monitor is what the capture records) and input devices
// (real sources such as microphones, never the monitors that mirror a sink).
#pragma once

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json.hpp"
#include "speaker/linux/pulse_client.hpp"

namespace halvore::speaker {

struct AudioDevice {
  std::string id;    // the sink or source name on the server
  std::string name;  // its description, or the server name when it has none
  bool is_default = false;

  bool operator==(const AudioDevice&) const = default;
};

// A listing that could not reach the server; what() is the command's text,
// "Failed to get input devices: {}" or "Failed to get output devices: {}".
class DeviceListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a listing may block its caller (the main thread) in all.
inline constexpr auto DEVICE_LIST_DEADLINE = std::chrono::seconds(5);

// The entries of one listing as `AudioDevice`s, in the server's order:
// nameless entries are left out, and for sources every name that contains
// ".monitor" anywhere.
std::vector<AudioDevice> to_audio_devices(const pulse::DeviceListing& listing, pulse::DeviceKind kind);

// Each opens its own short-lived connection to the default server. Failures
// are logged at error level and thrown as DeviceListError.
std::vector<AudioDevice> get_input_devices();
std::vector<AudioDevice> get_output_devices();

}  // namespace halvore::speaker

namespace halvore::json {
template <>
struct Record<speaker::AudioDevice> {
  static constexpr std::string_view name = "AudioDevice";
  static constexpr auto fields = std::tuple{
      field("id", &speaker::AudioDevice::id),
      field("name", &speaker::AudioDevice::name),
      field("is_default", &speaker::AudioDevice::is_default),
  };
};
}  // namespace halvore::json
