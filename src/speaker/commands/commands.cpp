#include "speaker/commands/commands.hpp"

#include "native_stt/native_stt.hpp"
#include "speaker/devices.hpp"
#include "speaker/speaker_stream.hpp"

namespace halvore {
namespace {

json::Value capture_sample_rate() { return speaker::CAPTURE_SAMPLE_RATE; }

json::Value device_list(std::vector<speaker::AudioDevice> (*list)()) {
  std::vector<speaker::AudioDevice> devices;
  try {
    devices = list();
  } catch (const speaker::DeviceListError& e) {
    throw CommandError(e.what());
  }
  json::Value out = json::Value::array();
  for (const auto& device : devices) out.push_back(json::write(device));
  return out;
}

struct StartNativeSttArgs {
  std::optional<std::string> device_id;
  std::optional<std::string> locale_bcp47;
  static constexpr std::string_view record_name = "StartNativeSttArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("deviceId", &StartNativeSttArgs::device_id),
                      json::field("localeBcp47", &StartNativeSttArgs::locale_bcp47)};
  }
};

}  // namespace

void register_speaker_commands(CommandTable& table) {
  // Every recording is opened in the capture format, whose rate the sound
  // server converts to, so the answer is known without asking the server.
  // Opening and closing a recording here would hold up the calling window
  // (and every other) on the main thread for as long as the server takes.
  table.add_sync("get_audio_sample_rate", [](CallContext&) -> json::Value { return capture_sample_rate(); });

  table.add_sync("get_input_devices",
                 [](CallContext&) -> json::Value { return device_list(speaker::get_input_devices); });
  table.add_sync("get_output_devices",
                 [](CallContext&) -> json::Value { return device_list(speaker::get_output_devices); });

  // Both arguments are accepted (absent or null too) and ignored.
  table.add_async<StartNativeSttArgs>("start_native_stt_capture",
                                      [](CallContext, StartNativeSttArgs) -> asio::awaitable<json::Value> {
                                        throw CommandError(native_stt::start_capture_unavailable());
                                        co_return nullptr;
                                      });
}

}  // namespace halvore
