// The front end's two commands of the cloud transcription session.
#pragma once

#include "lib/dispatcher.hpp"

namespace halvore {
class App;
}

namespace halvore::cloud_stt {

// `start_cloud_stt_stream` and `stop_cloud_stt_stream`.
void register_cloud_stt_commands(CommandTable& table, App& app);

}  // namespace halvore::cloud_stt
