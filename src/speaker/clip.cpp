#include "speaker/clip.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "app_log/log.hpp"
#include "lib/base64.hpp"

namespace halvore::speaker {
namespace {

constexpr std::string_view LOG_TARGET = "halvore_lib::speaker::commands";

constexpr float SILENCE_RMS = 0.001f;
constexpr float MAX_GAIN = 10.0f;
constexpr float SOFT_CLIP_START = 1.0f;

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_tag(std::vector<uint8_t>& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// The one WAV layout of the program: a 44-byte PCM header (16-bit, mono)
// followed by the samples, nothing else. The 32-bit size fields wrap, which
// no clip of this program comes near.
std::vector<uint8_t> write_wav(uint32_t sample_rate, std::span<const float> samples) {
  const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out;
  out.reserve(WAV_HEADER_BYTES + samples.size() * 2);
  put_tag(out, "RIFF");
  put_u32(out, 36 + data_bytes);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);  // format chunk size
  put_u16(out, 1);   // integer PCM
  put_u16(out, 1);   // channels
  put_u32(out, sample_rate);
  put_u32(out, sample_rate * 2);  // byte rate
  put_u16(out, 2);                // block align
  put_u16(out, 16);               // bits per sample
  put_tag(out, "data");
  put_u32(out, data_bytes);
  const size_t at = out.size();
  out.resize(at + samples.size() * 2);
  uint8_t* data = out.data() + at;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // sample_to_pcm16 four samples at a time.
    typedef float Floats __attribute__((vector_size(16)));
    typedef int32_t Ints __attribute__((vector_size(16)));
    typedef int16_t Shorts __attribute__((vector_size(8)));
    for (; i + 4 <= samples.size(); i += 4) {
      Floats x;
      std::memcpy(&x, samples.data() + i, sizeof x);
      Floats clamped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
      clamped = x == x ? clamped : 0.0f;  // NaN
      const Shorts pcm = __builtin_convertvector(__builtin_convertvector(clamped * 32767.0f, Ints), Shorts);
      std::memcpy(data + 2 * i, &pcm, sizeof pcm);
    }
  }
  for (; i < samples.size(); ++i) {
    const auto v = static_cast<uint16_t>(sample_to_pcm16(samples[i]));
    data[2 * i] = static_cast<uint8_t>(v);
    data[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace

int16_t sample_to_pcm16(float sample) {
  // A NaN compares false with everything and would survive a clamp; converting
  // it to an integer is undefined, so it is caught first.
  if (std::isnan(sample)) return 0;
  const float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
  return static_cast<int16_t>(clamped * 32767.0f);
}

std::vector<float> normalize_audio_level(std::span<const float> samples, float target) {
  if (samples.empty()) return {};

  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
  if (rms < SILENCE_RMS) return {samples.begin(), samples.end()};

  const float gain = std::fmin(target / rms, MAX_GAIN);
  std::vector<float> out;
  out.reserve(samples.size());
  for (float x : samples) {
    float y = x * gain;
    // The compression starts only above 1.0, so the curve jumps there (1.0
    // stays 1.0, 1.0001 becomes about 0.632). Intended: the clips must stay
    // exactly those that the service and the front end already receive.
    if (std::fabs(y) > SOFT_CLIP_START) y = std::copysign(1.0f - std::exp(-std::fabs(y)), y);
    out.push_back(y);
  }
  return out;
}

std::string samples_to_wav_b64(uint32_t sample_rate, std::span<const float> samples) {
  if (sample_rate < WAV_MIN_SAMPLE_RATE || sample_rate > WAV_MAX_SAMPLE_RATE) {
    app_log::error(LOG_TARGET, "Invalid sample rate: " + std::to_string(sample_rate));
    throw ClipError("Invalid sample rate: " + std::to_string(sample_rate) + ". Expected 8000-96000 Hz");
  }
  if (samples.empty()) throw ClipError("Empty audio buffer");
  return base64::encode(write_wav(sample_rate, samples));
}

std::vector<float> downsample_to_16k(std::span<const float> samples, uint32_t sample_rate) {
  const size_t n = samples.size();
  if (n == 0 || sample_rate == 0) return {};

  if (sample_rate == 48'000) {
    std::vector<float> out;
    out.reserve((n + 2) / 3);
    for (size_t k = 0; k < n; k += 3) {
      const size_t count = n - k < 3 ? n - k : 3;
      float sum = 0.0f;
      for (size_t j = 0; j < count; ++j) sum += samples[k + j];
      out.push_back(sum / static_cast<float>(count));
    }
    return out;
  }
  if (sample_rate == UPLOAD_SAMPLE_RATE) return {samples.begin(), samples.end()};

  // Nearest lower input sample, deliberately without filtering or
  // interpolation, so the uploaded samples stay exactly these.
  const double ratio = sample_rate / 16000.0;
  const auto m = static_cast<size_t>(std::ceil(static_cast<double>(n) / ratio));
  std::vector<float> out;
  out.reserve(m);
  for (size_t i = 0; i < m; ++i) {
    auto j = static_cast<size_t>(std::floor(static_cast<double>(i) * ratio));
    if (j > n - 1) j = n - 1;
    out.push_back(samples[j]);
  }
  return out;
}

std::vector<uint8_t> encode_wav_s16le_16k(std::span<const float> samples) {
  return write_wav(UPLOAD_SAMPLE_RATE, samples);
}

}  // namespace halvore::speaker
