/**
 * The numbers behind the listen settings: the sensitivity presets, the
 * values "Reset to Defaults" writes, and the conversions between the
 * detection record and what its sliders show.
 */
import type { VadConfig } from '../../bridge';

export type SensitivityPresetKey = 'low' | 'normal' | 'high';

export interface SensitivityPreset {
  key: SensitivityPresetKey;
  label: string;
  sensitivity_rms: number;
  noise_gate_threshold: number;
  description: string;
}

export const SENSITIVITY_PRESETS: readonly SensitivityPreset[] = Object.freeze([
  {
    key: 'low',
    label: 'Low',
    sensitivity_rms: 0.015,
    noise_gate_threshold: 0.005,
    description: 'Only picks up clear, loud speech',
  },
  {
    key: 'normal',
    label: 'Normal',
    sensitivity_rms: 0.012,
    noise_gate_threshold: 0.003,
    description: 'Balanced for typical conversations',
  },
  {
    key: 'high',
    label: 'High',
    sensitivity_rms: 0.008,
    noise_gate_threshold: 0.002,
    description: 'Picks up quieter speech',
  },
]);

/** How close both values must be to a preset's for it to count as chosen. */
const PRESET_TOLERANCE = 0.001;

/** The first preset whose two values both lie near the configuration's, else "custom". */
export function activeSensitivityPreset(config: VadConfig): SensitivityPresetKey | 'custom' {
  const match = SENSITIVITY_PRESETS.find(
    (preset) =>
      Math.abs(preset.sensitivity_rms - config.sensitivity_rms) < PRESET_TOLERANCE &&
      Math.abs(preset.noise_gate_threshold - config.noise_gate_threshold) < PRESET_TOLERANCE,
  );
  return match ? match.key : 'custom';
}

export function applySensitivityPreset(config: VadConfig, preset: SensitivityPreset): VadConfig {
  return { ...config, sensitivity_rms: preset.sensitivity_rms, noise_gate_threshold: preset.noise_gate_threshold };
}

/**
 * What "Reset to Defaults" writes: a longer silence (45 chunks, about one
 * second) than the first-start record, which ends utterances sooner.
 */
export function resetVadConfig(config: VadConfig): VadConfig {
  return {
    enabled: config.enabled,
    hop_size: 1024,
    sensitivity_rms: 0.012,
    peak_threshold: 0.035,
    silence_chunks: 45,
    min_speech_chunks: 7,
    pre_speech_chunks: 12,
    noise_gate_threshold: 0.003,
    max_recording_duration_secs: 180,
  };
}

/** The rate the back end's detection chunks are counted at. */
const SAMPLE_RATE = 44_100;

export const SLIDERS = Object.freeze({
  maxMinutes: { min: 1, max: 3, step: 0.5 },
  transparency: { min: 0, max: 100, step: 1 },
  rawSensitivity: { min: 1, max: 20, step: 0.5 },
  silenceChunks: { min: 20, max: 180, step: 1 },
  noiseGate: { min: 0, max: 10, step: 0.1 },
});

/** The maximum recording length in whole minutes (halves up), as shown beside its slider. */
export function maxDurationLabel(config: VadConfig): string {
  return `${Math.round(config.max_recording_duration_secs / 60)} min`;
}

export function maxDurationSliderValue(config: VadConfig): number {
  return config.max_recording_duration_secs / 60;
}

export function withMaxDurationMinutes(config: VadConfig, minutes: number): VadConfig {
  return { ...config, max_recording_duration_secs: Math.round(minutes * 60) };
}

export function silenceDurationLabel(config: VadConfig): string {
  return `${((config.silence_chunks * config.hop_size) / SAMPLE_RATE).toFixed(1)}s`;
}

export function withSilenceChunks(config: VadConfig, value: number): VadConfig {
  return { ...config, silence_chunks: Math.round(value) };
}

/** A detection value in thousandths, with one decimal, as its slider's label shows it. */
export function thousandthsLabel(value: number): string {
  return (value * 1000).toFixed(1);
}

export function withRawSensitivity(config: VadConfig, value: number): VadConfig {
  return { ...config, sensitivity_rms: value / 1000 };
}

export function withNoiseGate(config: VadConfig, value: number): VadConfig {
  return { ...config, noise_gate_threshold: value / 1000 };
}

/** "⌘" on a Mac, else "Ctrl": the modifier the key hints show. */
export function shortcutModifier(platform: string = navigator.platform): string {
  return /mac/i.test(platform) ? '⌘' : 'Ctrl';
}

/** A failure of any kind as text for the user. */
export function describeInvokeError(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
