/**
 * The audio visualiser's drawing: the constants, the pure helpers and one
 * frame of each variant on a 2D context. The component in
 * ./AudioVisualizer.tsx feeds them from an analyser.
 */

export const AUDIO_CONFIG = Object.freeze({
  /** Analyser size: 512 time samples, 256 frequency bins. */
  FFT_SIZE: 512,
  /** Analyser time smoothing. */
  SMOOTHING: 0.97,
  MIN_BAR_HEIGHT: 2,
  MIN_BAR_WIDTH: 2,
  BAR_SPACING: 4,
  WAVEFORM_STROKE: 4,
  /** Least time between two drawn frames. */
  FRAME_INTERVAL_MS: 96,
  WAVEFORM_SAMPLE_STEP: 6,
  WAVEFORM_LOWPASS: 0.12,
  /** Share of the canvas height. */
  WAVEFORM_AMPLITUDE: 0.16,
  COLOR: Object.freeze({ MIN_INTENSITY: 80, INTENSITY_RANGE: 167 }),
});

/** The product mark's spectrum, as red, green, blue. */
export const SPECTRUM_STOPS: readonly (readonly [number, number, number])[] = Object.freeze([
  [198, 121, 196],
  [250, 61, 29],
  [255, 176, 5],
  [225, 225, 254],
  [3, 88, 247],
] as const);

/** The synthetic source's oscillators (Hz); even positions are sine, odd ones triangle. */
export const SYNTHETIC_FREQUENCIES: readonly number[] = Object.freeze([120, 240, 350, 500, 800, 1200, 2000, 3500]);
export const SYNTHETIC_IDLE_GAIN = 0.01;
/** How often the synthetic gains move, and how long each move takes. */
export const SYNTHETIC_STEP_MS = 560;
export const SYNTHETIC_RAMP_S = 0.28;

/** Above this the spectrum shows the waveform even when nobody is said to speak. */
const ACTIVE_LEVEL = 0.55;
/** A stream whose level is above this is heard. */
const STREAM_RMS_THRESHOLD = 0.012;

/** The level of unsigned 8-bit time samples: the root of the mean of ((b − 128) / 128)². */
export function computeRms(samples: ArrayLike<number>): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) {
    const s = (samples[i]! - 128) / 128;
    sum += s * s;
  }
  return Math.sqrt(sum / samples.length);
}

/**
 * Unsigned 8-bit time samples as -1 … 1, smoothed into `previous` when it has
 * the same length (alpha × previous + (1 − alpha) × sample, in place), else
 * unsmoothed in a new array.
 */
export function lowPassTimeDomain(
  samples: ArrayLike<number>,
  previous: Float32Array | null | undefined,
  alpha: number,
): Float32Array {
  if (previous && previous.length === samples.length) {
    for (let i = 0; i < samples.length; i++) {
      previous[i] = alpha * previous[i]! + (1 - alpha) * ((samples[i]! - 128) / 128);
    }
    return previous;
  }
  const out = new Float32Array(samples.length);
  for (let i = 0; i < samples.length; i++) out[i] = (samples[i]! - 128) / 128;
  return out;
}

/** A linear gradient over the five spectrum colours, evenly spaced. */
export function createSpectrumGradient(
  ctx: CanvasRenderingContext2D,
  x0: number,
  y0: number,
  x1: number,
  y1: number,
): CanvasGradient {
  const gradient = ctx.createLinearGradient(x0, y0, x1, y1);
  SPECTRUM_STOPS.forEach(([r, g, b], i) => gradient.addColorStop(i / (SPECTRUM_STOPS.length - 1), `rgb(${r}, ${g}, ${b})`));
  return gradient;
}

/** The colour of a bar at level `v` (0 … 1). */
export function barColor(v: number): string {
  const { MIN_INTENSITY, INTENSITY_RANGE } = AUDIO_CONFIG.COLOR;
  const g = Math.min(255, Math.floor((Math.floor(v * INTENSITY_RANGE) + MIN_INTENSITY) * 0.35 + v * 120));
  const b = Math.min(255, g + 40);
  return `rgba(3, ${g}, ${b}, ${0.35 + v * 0.55})`;
}

export function barWidth(width: number, bins: number): number {
  return Math.max(AUDIO_CONFIG.MIN_BAR_WIDTH, width / bins - AUDIO_CONFIG.BAR_SPACING);
}

/** Bars of the frequency bins, mirrored about the middle line. */
export function drawBars(ctx: CanvasRenderingContext2D, bins: ArrayLike<number>, w: number, h: number): void {
  const width = barWidth(w, bins.length);
  let x = 0;
  for (let i = 0; i < bins.length; i++) {
    const v = bins[i]! / 255;
    const height = Math.max(AUDIO_CONFIG.MIN_BAR_HEIGHT, (v * h) / 2);
    ctx.fillStyle = barColor(v);
    ctx.fillRect(x, h / 2 - height, width, height * 2);
    x += width + AUDIO_CONFIG.BAR_SPACING;
  }
}

export interface SpectrumInput {
  isSpeaking: boolean;
  activity: number;
  hasStream: boolean;
}

/** Whether the spectrum draws the waveform rather than the idle line. */
export function spectrumShowsWaveform(samples: ArrayLike<number>, { isSpeaking, activity, hasStream }: SpectrumInput) {
  return isSpeaking || activity >= ACTIVE_LEVEL || (hasStream && computeRms(samples) > STREAM_RMS_THRESHOLD);
}

/**
 * One frame of the spectrum variant: the smoothed waveform while there is
 * something to show, else a dashed idle line. `smoothing` carries the
 * low-pass state from frame to frame.
 */
export function drawSpectrum(
  ctx: CanvasRenderingContext2D,
  samples: ArrayLike<number>,
  w: number,
  h: number,
  input: SpectrumInput,
  smoothing: { buffer: Float32Array | null },
): void {
  const gradient = createSpectrumGradient(ctx, 0, 0, w, 0);
  ctx.beginPath();
  if (spectrumShowsWaveform(samples, input)) {
    const smoothed = lowPassTimeDomain(samples, smoothing.buffer, AUDIO_CONFIG.WAVEFORM_LOWPASS);
    smoothing.buffer = smoothed;
    const step = AUDIO_CONFIG.WAVEFORM_SAMPLE_STEP;
    const points = Math.ceil(smoothed.length / step);
    for (let p = 0; p < points; p++) {
      const x = points > 1 ? (p / (points - 1)) * w : 0;
      const y = h / 2 + smoothed[p * step]! * h * AUDIO_CONFIG.WAVEFORM_AMPLITUDE;
      if (p === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    }
    ctx.strokeStyle = gradient;
    ctx.lineWidth = Math.min(AUDIO_CONFIG.WAVEFORM_STROKE, Math.max(1, h - 1));
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.globalAlpha = 0.72;
    ctx.stroke();
  } else {
    ctx.setLineDash([4, 4]);
    ctx.moveTo(0, h / 2);
    ctx.lineTo(w, h / 2);
    ctx.strokeStyle = gradient;
    ctx.lineWidth = 2;
    ctx.globalAlpha = 0.45;
    ctx.stroke();
    ctx.setLineDash([]);
  }
  ctx.globalAlpha = 1;
}

/**
 * Where the synthetic source's gain `index` moves next: back to the idle
 * gain when nobody speaks, else a level that follows `activity` (limited to
 * 0.08 … 1), swells slowly with time and now and then jumps. `r1`, `r2` and
 * `r3` are fresh uniform random numbers.
 */
export function syntheticGainTarget(
  index: number,
  nowMs: number,
  activity: number,
  isSpeaking: boolean,
  r1: number,
  r2: number,
  r3: number,
): number {
  if (!isSpeaking) return SYNTHETIC_IDLE_GAIN;
  const a = Math.min(1, Math.max(0.08, activity));
  let gain = (0.02 + a * 0.14 + r1 * 0.06 * a) * (Math.sin(nowMs / (1400 + index * 220)) * 0.5 + 0.5);
  if (r2 > 0.8) gain += r3 * 0.06 * a;
  return gain;
}
