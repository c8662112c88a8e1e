import { useEffect, useRef } from 'react';
import { cn } from '../kit';
import {
  AUDIO_CONFIG,
  drawBars,
  drawSpectrum,
  SYNTHETIC_FREQUENCIES,
  SYNTHETIC_IDLE_GAIN,
  SYNTHETIC_RAMP_S,
  SYNTHETIC_STEP_MS,
  syntheticGainTarget,
} from './visualizer';
import './chat.css';

export interface AudioVisualizerProps {
  /** The microphone; without one a silent synthetic source feeds the display. */
  stream?: MediaStream | null;
  isRecording: boolean;
  activity?: number;
  isSpeaking?: boolean;
  variant?: 'bars' | 'spectrum';
  className?: string;
}

function pixelRatio(): number {
  return window.devicePixelRatio || 1;
}

/** The drawing surface: the canvas box less 2 CSS pixels each way, in device pixels. */
function fitCanvas(canvas: HTMLCanvasElement): void {
  const box = canvas.getBoundingClientRect();
  const ratio = pixelRatio();
  canvas.width = Math.max(0, Math.floor((box.width - 2) * ratio));
  canvas.height = Math.max(0, Math.floor((box.height - 2) * ratio));
}

/** Eight quiet oscillators into the analyser only; the speakers never hear them. */
function syntheticSource(context: AudioContext, analyser: AnalyserNode) {
  const voices = SYNTHETIC_FREQUENCIES.map((frequency, i) => {
    const oscillator = context.createOscillator();
    oscillator.type = i % 2 === 0 ? 'sine' : 'triangle';
    oscillator.frequency.value = frequency;
    const gain = context.createGain();
    gain.gain.value = SYNTHETIC_IDLE_GAIN;
    oscillator.connect(gain);
    gain.connect(analyser);
    oscillator.start();
    return { oscillator, gain };
  });
  return {
    step(activity: number, isSpeaking: boolean) {
      const now = context.currentTime;
      voices.forEach(({ gain }, i) => {
        const target = syntheticGainTarget(
          i,
          performance.now(),
          activity,
          isSpeaking,
          Math.random(),
          Math.random(),
          Math.random(),
        );
        gain.gain.cancelScheduledValues(now);
        gain.gain.setValueAtTime(gain.gain.value, now);
        gain.gain.linearRampToValueAtTime(target, now + SYNTHETIC_RAMP_S);
      });
    },
    stop() {
      for (const { oscillator } of voices) {
        try {
          oscillator.stop();
        } catch {
          // Already stopped.
        }
      }
    },
  };
}

/** A live level display on a canvas: bars of a microphone, or a spectrum line. */
export function AudioVisualizer({
  stream = null,
  isRecording,
  activity = 0.2,
  isSpeaking = false,
  variant = 'bars',
  className,
}: AudioVisualizerProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (canvas === null) return;
    const resize = () => fitCanvas(canvas);
    resize();
    window.addEventListener('resize', resize);
    return () => window.removeEventListener('resize', resize);
  }, []);

  useEffect(() => {
    if (!isRecording) return;
    let context: AudioContext | null = null;
    let frame = 0;
    let ticker: ReturnType<typeof setInterval> | undefined;
    let synthetic: ReturnType<typeof syntheticSource> | null = null;

    try {
      context = new AudioContext();
      const analyser = context.createAnalyser();
      analyser.fftSize = AUDIO_CONFIG.FFT_SIZE;
      analyser.smoothingTimeConstant = AUDIO_CONFIG.SMOOTHING;
      if (stream) {
        context.createMediaStreamSource(stream).connect(analyser);
      } else {
        synthetic = syntheticSource(context, analyser);
        const source = synthetic;
        ticker = setInterval(() => source.step(activity, isSpeaking), SYNTHETIC_STEP_MS);
      }
      // A page may not start audio by itself: a context made before any user
      // gesture waits until it is resumed.
      if (context.state === 'suspended') void context.resume().catch(() => undefined);

      const time = new Uint8Array(analyser.fftSize);
      const bins = new Uint8Array(analyser.frequencyBinCount);
      const smoothing = { buffer: null as Float32Array | null };
      let last = -Infinity;
      const draw = (now: number) => {
        frame = requestAnimationFrame(draw);
        if (now - last < AUDIO_CONFIG.FRAME_INTERVAL_MS) return;
        last = now;
        const canvas = canvasRef.current;
        const ctx = canvas?.getContext('2d');
        if (!canvas || !ctx) return;
        const ratio = pixelRatio();
        const w = canvas.width / ratio;
        const h = canvas.height / ratio;
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.clearRect(0, 0, w, h);
        if (variant === 'spectrum') {
          analyser.getByteTimeDomainData(time);
          drawSpectrum(ctx, time, w, h, { isSpeaking, activity, hasStream: stream !== null }, smoothing);
        } else {
          analyser.getByteFrequencyData(bins);
          drawBars(ctx, bins, w, h);
        }
      };
      frame = requestAnimationFrame(draw);
    } catch (error) {
      console.error('Error starting visualization:', error);
    }

    return () => {
      cancelAnimationFrame(frame);
      if (ticker !== undefined) clearInterval(ticker);
      synthetic?.stop();
      void context?.close().catch(() => undefined);
    };
  }, [stream, isRecording, activity, variant, isSpeaking]);

  return <canvas ref={canvasRef} className={cn('hv-audio-visualizer', className)} data-variant={variant} />;
}
