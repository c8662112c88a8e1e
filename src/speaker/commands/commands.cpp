#include "speaker/commands/commands.hpp"

#include "native_stt/native_stt.hpp"
#include "speaker/devices.hpp"
#include "speaker/speaker_stream.hpp"

namespace halvore {
namespace {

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

}  // namespace

void register_speaker_commands(CommandTable& table) {
  // Opens and closes a recording of the default monitor; the rate of the
  // capture format is answered even when the server cannot be reached.
  table.add_sync("get_audio_sample_rate", {}, [](CallContext&, const Args&) -> json::Value {
    speaker::SpeakerStream stream = speaker::SpeakerInput(std::nullopt).stream();
    return stream.sample_rate();
  });

  table.add_sync("get_input_devices", {},
                 [](CallContext&, const Args&) -> json::Value { return device_list(speaker::get_input_devices); });
  table.add_sync("get_output_devices", {},
                 [](CallContext&, const Args&) -> json::Value { return device_list(speaker::get_output_devices); });

  // Both arguments are accepted (absent or null too) and ignored.
  table.add_async("start_native_stt_capture", {text_param("deviceId", true), text_param("localeBcp47", true)},
                  [](CallContext, Args) -> asio::awaitable<json::Value> {
                    throw CommandError(native_stt::start_capture_unavailable());
                    co_return nullptr;
                  });
}

}  // namespace halvore
