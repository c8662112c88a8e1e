// The capture commands of the front end (start and stop the recording of the
// system audio, read and change the detection settings, ask whether a capture
// runs, send a continuous recording) and the capture task they start.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "lib/dispatcher.hpp"
#include "speaker/audio_state.hpp"
#include "speaker/speaker_stream.hpp"

namespace halvore {
class App;
class EventBus;
}  // namespace halvore

namespace halvore::speaker {

inline constexpr uint32_t MIN_CAPTURE_RATE = 8'000;
inline constexpr uint32_t MAX_CAPTURE_RATE = 96'000;

// The voice detector fed from the stream until the stream ends. Utterances go
// to the open transcription session, or else to the front end as clips.
asio::awaitable<void> run_vad_capture(EventBus& events, SpeakerStream& stream, VadConfig config, uint32_t rate);

// Registers `start_system_audio_capture`, `stop_system_audio_capture`,
// `get_vad_config`, `update_vad_config`, `get_capture_status` and
// `manual_stop_continuous`. `open` opens the sound server's recording; tests
// hand in their own.
void register_capture_commands(CommandTable& table, App& app, AudioState& state, RecorderOpener open = {});

}  // namespace halvore::speaker
