// The clips that leave the capture path: level normalisation, the 16-bit mono
// WAV files that the front end and the service read, and the 16 kHz
// resampling of utterances for upload. All functions are pure; their byte
// layout and arithmetic are fixed because other programs read the results.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvore::speaker {

// A clip that cannot be made; what() is the text handed on to the front end.
class ClipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint32_t WAV_MIN_SAMPLE_RATE = 8'000;
inline constexpr uint32_t WAV_MAX_SAMPLE_RATE = 96'000;
inline constexpr uint32_t UPLOAD_SAMPLE_RATE = 16'000;
inline constexpr size_t WAV_HEADER_BYTES = 44;

// One float sample as 16-bit PCM: clamped to [-1, 1], scaled by 32767 in
// float arithmetic and truncated toward zero; NaN gives 0.
int16_t sample_to_pcm16(float sample);

// Scales the samples so that their RMS level reaches `target` (gain at most
// 10); magnitudes that end up above 1.0 are compressed by 1 - e^-|y|.
// Near-silence (RMS below 0.001) is returned unchanged.
std::vector<float> normalize_audio_level(std::span<const float> samples, float target);

// The samples as a 16-bit mono WAV file at `sample_rate`, in base64.
// Throws ClipError "Invalid sample rate: {}. Expected 8000-96000 Hz" (checked
// first) or "Empty audio buffer".
std::string samples_to_wav_b64(uint32_t sample_rate, std::span<const float> samples);

// The samples brought to 16,000 Hz: groups of three averaged at 48 kHz, a
// copy at 16 kHz, and the nearest lower input sample at any other rate (no
// filtering). A rate of 0 gives an empty result.
std::vector<float> downsample_to_16k(std::span<const float> samples, uint32_t sample_rate);

// The samples (already at 16 kHz) as a 16-bit mono WAV file stating 16000 Hz.
std::vector<uint8_t> encode_wav_s16le_16k(std::span<const float> samples);

}  // namespace halvore::speaker
