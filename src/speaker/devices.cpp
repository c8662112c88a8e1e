/*
 * Turns the sound server's sinks or sources into the entries the front end shows. Both getters
 * share one path: query the server under a deadline, log and rethrow a failed connection, then
 * filter and convert whatever arrived.
 */
#include "speaker/devices.hpp"

#include "app_log/log.hpp"

namespace halvore::speaker {
namespace {

constexpr std::string_view LOG_TARGET = "halvore_lib::speaker::linux";

std::vector<AudioDevice> list(pulse::DeviceKind kind, std::string_view error_prefix) {
  pulse::DeviceListing listing;
  try {
    // The deadline is one fixed instant, so connecting and the queries after it share the same
    // five seconds.
    listing = pulse::list_devices(kind, std::chrono::steady_clock::now() + DEVICE_LIST_DEADLINE);
  } catch (const pulse::ConnectError& e) {
    std::string text = std::string(error_prefix) + e.what();
    app_log::error(LOG_TARGET, text);
    throw DeviceListError(text);
  }
  // A partial listing is still an answer: it is logged and returned, not thrown.
  if (!listing.complete) {
    app_log::warn(LOG_TARGET, "Device listing ended early; answering the " + std::to_string(listing.devices.size()) +
                                  " entries received");
  }
  return to_audio_devices(listing, kind);
}

}  // namespace

std::vector<AudioDevice> to_audio_devices(const pulse::DeviceListing& listing, pulse::DeviceKind kind) {
  std::vector<AudioDevice> out;
  out.reserve(listing.devices.size());
  for (const auto& device : listing.devices) {
    if (!device.name) continue;
    const std::string& name = *device.name;
    // When the default source is itself a monitor, it is dropped here and no returned entry is
    // marked as default.
    if (kind == pulse::DeviceKind::Sources && name.find(".monitor") != std::string::npos) continue;
    out.push_back(AudioDevice{
        name,
        device.description.value_or(name),
        listing.default_name.has_value() && *listing.default_name == name,
    });
  }
  return out;
}

std::vector<AudioDevice> get_input_devices() {
  return list(pulse::DeviceKind::Sources, "Failed to get input devices: ");
}

std::vector<AudioDevice> get_output_devices() {
  return list(pulse::DeviceKind::Sinks, "Failed to get output devices: ");
}

}  // namespace halvore::speaker
