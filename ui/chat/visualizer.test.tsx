import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AudioVisualizer } from './AudioVisualizer';
import {
  AUDIO_CONFIG,
  barColor,
  barWidth,
  computeRms,
  createSpectrumGradient,
  drawBars,
  drawSpectrum,
  lowPassTimeDomain,
  syntheticGainTarget,
} from './visualizer';

// ---- A 2D context that records what is drawn ----------------------------------------------

interface Gradient {
  args: number[];
  stops: [number, string][];
  addColorStop(offset: number, color: string): void;
}

type Call = { op: string; args: unknown[]; style: Record<string, unknown> };

function recordingContext() {
  const calls: Call[] = [];
  const gradients: Gradient[] = [];
  const ctx = {
    calls,
    gradients,
    fillStyle: '' as unknown,
    strokeStyle: '' as unknown,
    lineWidth: 1,
    lineCap: 'butt',
    lineJoin: 'miter',
    globalAlpha: 1,
    dash: [] as number[],
    createLinearGradient(...args: number[]) {
      const gradient: Gradient = {
        args,
        stops: [],
        addColorStop(offset, color) {
          this.stops.push([offset, color]);
        },
      };
      gradients.push(gradient);
      return gradient;
    },
    setLineDash(dash: number[]) {
      ctx.dash = dash;
    },
  } as Record<string, unknown> & { calls: Call[]; gradients: Gradient[] };
  for (const op of ['fillRect', 'beginPath', 'moveTo', 'lineTo', 'stroke', 'clearRect', 'setTransform']) {
    ctx[op] = (...args: unknown[]) =>
      calls.push({
        op,
        args,
        style: {
          fillStyle: ctx.fillStyle,
          lineWidth: ctx.lineWidth,
          lineCap: ctx.lineCap,
          globalAlpha: ctx.globalAlpha,
          dash: [...(ctx.dash as number[])],
        },
      });
  }
  return ctx;
}

const asContext = (ctx: ReturnType<typeof recordingContext>) => ctx as unknown as CanvasRenderingContext2D;
const ops = (ctx: ReturnType<typeof recordingContext>, op: string) => ctx.calls.filter((c) => c.op === op);

// ---- The pure helpers ------------------------------------------------------------------------

describe('computeRms', () => {
  it.each([
    [[128, 128, 128], 0],
    [[0, 0], 1],
    [[192, 64], 0.5],
    [[128, 0], Math.SQRT1_2],
    [[], 0],
  ])('of %j is %d', (samples, rms) => {
    expect(computeRms(Uint8Array.from(samples))).toBeCloseTo(rms, 6);
  });
});

describe('lowPassTimeDomain', () => {
  it.each([
    ['no previous output', null],
    ['a previous output of another length', new Float32Array(3)],
  ])('with %s gives the samples as -1 … 1 in a new array', (_, previous) => {
    const fresh = lowPassTimeDomain(Uint8Array.from([0, 64, 192, 128]), previous, 0.12);
    expect(fresh).not.toBe(previous);
    expect([...fresh]).toEqual([-1, -0.5, 0.5, 0]);
  });

  it('smooths into the previous output of the same length, in place', () => {
    const previous = Float32Array.from([1, 0]);
    const out = lowPassTimeDomain(Uint8Array.from([0, 192]), previous, 0.12);
    expect(out).toBe(previous);
    expect(out[0]).toBeCloseTo(0.12 * 1 + 0.88 * -1, 6);
    expect(out[1]).toBeCloseTo(0.88 * 0.5, 6);
  });
});

describe('createSpectrumGradient', () => {
  it('spreads the five spectrum colours evenly from the start to the end point', () => {
    const ctx = recordingContext();
    createSpectrumGradient(asContext(ctx), 1, 2, 300, 4);
    expect(ctx.gradients[0]!.args).toEqual([1, 2, 300, 4]);
    expect(ctx.gradients[0]!.stops).toEqual([
      [0, 'rgb(198, 121, 196)'],
      [0.25, 'rgb(250, 61, 29)'],
      [0.5, 'rgb(255, 176, 5)'],
      [0.75, 'rgb(225, 225, 254)'],
      [1, 'rgb(3, 88, 247)'],
    ]);
  });
});

describe('bars', () => {
  it.each([
    [0, 'rgba(3, 28, 68, 0.35)'],
    [0.5, 'rgba(3, 117, 157, 0.625)'],
    [1, 'rgba(3, 206, 246, 0.9)'],
  ])('level %d is coloured %s', (v, colour) => {
    expect(barColor(v)).toBe(colour);
  });

  it.each([
    [2048, 4],
    [1536, 2],
    [256, 2],
  ])('over %i px the 256 bars are %i px wide', (width, bar) => {
    expect(barWidth(width, 256)).toBe(bar);
  });

  it('draws a full bin h/2 above and below the middle, an empty one 2 px each way, 4 px apart', () => {
    const ctx = recordingContext();
    const bins = new Uint8Array(256);
    bins[0] = 255;
    drawBars(asContext(ctx), bins, 2048, 40);
    const rects = ops(ctx, 'fillRect');
    expect(rects).toHaveLength(256);
    expect(rects[0]!.args).toEqual([0, 0, 4, 40]);
    expect(rects[0]!.style.fillStyle).toBe('rgba(3, 206, 246, 0.9)');
    expect(rects[1]!.args).toEqual([8, 18, 4, 4]);
  });
});

describe('spectrum', () => {
  const silence = () => new Uint8Array(AUDIO_CONFIG.FFT_SIZE).fill(128);
  const loud = () => Uint8Array.from({ length: AUDIO_CONFIG.FFT_SIZE }, (_, i) => (i % 2 ? 140 : 116));

  it.each([
    ['activity 0.2, not speaking, no stream', silence(), { isSpeaking: false, activity: 0.2, hasStream: false }, false],
    ['a quiet stream', silence(), { isSpeaking: false, activity: 0.2, hasStream: true }, false],
    ['a heard stream', loud(), { isSpeaking: false, activity: 0.2, hasStream: true }, true],
    ['loud samples without a stream', loud(), { isSpeaking: false, activity: 0.2, hasStream: false }, false],
    ['speaking', silence(), { isSpeaking: true, activity: 0, hasStream: false }, true],
    ['activity 0.55', silence(), { isSpeaking: false, activity: 0.55, hasStream: false }, true],
  ])('with %s draws the waveform: %s', (_, samples, input, waveform) => {
    const ctx = recordingContext();
    drawSpectrum(asContext(ctx), samples, 300, 28, input, { buffer: null });
    const [stroke] = ops(ctx, 'stroke');
    if (waveform) {
      expect(ops(ctx, 'lineTo')).toHaveLength(Math.ceil(512 / 6) - 1);
      expect(stroke!.style).toMatchObject({ lineWidth: 4, lineCap: 'round', globalAlpha: 0.72, dash: [] });
    } else {
      expect(ops(ctx, 'moveTo')[0]!.args).toEqual([0, 14]);
      expect(ops(ctx, 'lineTo').map((c) => c.args)).toEqual([[300, 14]]);
      expect(stroke!.style).toMatchObject({ lineWidth: 2, globalAlpha: 0.45, dash: [4, 4] });
    }
    expect(ctx.gradients[0]!.args).toEqual([0, 0, 300, 0]);
    expect(ctx.globalAlpha).toBe(1);
  });

  it('spreads the waveform over the width, scaled by 0.16 of the height, and keeps its smoothing', () => {
    const ctx = recordingContext();
    const smoothing = { buffer: null as Float32Array | null };
    const samples = new Uint8Array(512).fill(0);
    drawSpectrum(asContext(ctx), samples, 170, 2, { isSpeaking: true, activity: 0, hasStream: false }, smoothing);
    const first = smoothing.buffer;
    expect(ops(ctx, 'moveTo')[0]!.args).toEqual([0, 1 - 2 * 0.16]);
    expect(ops(ctx, 'lineTo').at(-1)!.args[0]).toBe(170);
    expect(ops(ctx, 'stroke')[0]!.style.lineWidth).toBe(1);
    drawSpectrum(asContext(ctx), samples.fill(128), 170, 2, { isSpeaking: true, activity: 0, hasStream: false }, smoothing);
    expect(smoothing.buffer).toBe(first);
    expect(first![0]).toBeCloseTo(-0.12, 6);
  });
});

describe('syntheticGainTarget', () => {
  it.each([
    ['not speaking', 0, 0, 0.9, false, 0.5, 0.9, 1, 0.01],
    ['speaking at t=0 (half swell)', 0, 0, 1, true, 0, 0.5, 0, 0.08],
    ['speaking, with the random part', 0, 0, 1, true, 1, 0.5, 0, 0.11],
    ['speaking, a jump', 0, 0, 1, true, 0, 0.81, 1, 0.14],
    ['speaking at a low activity (limited to 0.08)', 0, 0, 0, true, 0, 0, 0, (0.02 + 0.08 * 0.14) * 0.5],
    ['the swell of voice 1 at its peak', 1, (Math.PI / 2) * 1620, 1, true, 0, 0, 0, 0.16],
  ])('%s', (_, index, now, activity, speaking, r1, r2, r3, gain) => {
    expect(syntheticGainTarget(index, now, activity, speaking, r1, r2, r3)).toBeCloseTo(gain, 6);
  });
});

// ---- The component -------------------------------------------------------------------------

interface FakeNode {
  kind: string;
  connections: FakeNode[];
  connect(node: FakeNode): void;
}

class FakeAudioContext {
  static instances: FakeAudioContext[] = [];
  nodes: FakeNode[] = [];
  destination = this.node('destination');
  state = 'running';
  currentTime = 0;
  closed = false;
  constructor() {
    FakeAudioContext.instances.push(this);
  }
  node(kind: string, extra: Record<string, unknown> = {}): FakeNode {
    const node = {
      kind,
      connections: [] as FakeNode[],
      connect(target: FakeNode) {
        this.connections.push(target);
      },
      ...extra,
    };
    this.nodes.push(node);
    return node;
  }
  createAnalyser() {
    return this.node('analyser', {
      fftSize: 2048,
      smoothingTimeConstant: 0.8,
      get frequencyBinCount() {
        return (this as unknown as { fftSize: number }).fftSize / 2;
      },
      getByteFrequencyData: (bins: Uint8Array) => bins.fill(255),
      getByteTimeDomainData: (samples: Uint8Array) => samples.fill(128),
    });
  }
  createOscillator() {
    return this.node('oscillator', { type: 'sine', frequency: { value: 0 }, start: vi.fn(), stop: vi.fn() });
  }
  createGain() {
    const param = {
      value: 0,
      cancelScheduledValues: vi.fn(),
      setValueAtTime: vi.fn(),
      linearRampToValueAtTime: vi.fn(),
    };
    return this.node('gain', { gain: param });
  }
  createMediaStreamSource(stream: MediaStream) {
    return this.node('stream', { stream });
  }
  async resume() {}
  async close() {
    this.closed = true;
  }
}

describe('AudioVisualizer', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    FakeAudioContext.instances = [];
  });

  function setUp() {
    vi.useFakeTimers();
    vi.stubGlobal('AudioContext', FakeAudioContext);
    vi.stubGlobal('devicePixelRatio', 2);
    const ctx = recordingContext();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(asContext(ctx));
    vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue({
      width: 102,
      height: 30,
    } as DOMRect);
    return ctx;
  }

  it('sizes its surface to the box less 2 px, in device pixels', () => {
    setUp();
    render(<AudioVisualizer isRecording={false} />);
    const canvas = document.querySelector('canvas')!;
    expect([canvas.width, canvas.height]).toEqual([200, 56]);
    expect(FakeAudioContext.instances).toHaveLength(0);
  });

  it('without a stream feeds a silent synthetic source into the analyser only, and stops it all', () => {
    setUp();
    const view = render(<AudioVisualizer isRecording variant="spectrum" />);
    const [audio] = FakeAudioContext.instances;
    const oscillators = audio!.nodes.filter((n) => n.kind === 'oscillator') as unknown as {
      type: string;
      frequency: { value: number };
      stop: ReturnType<typeof vi.fn>;
      connections: FakeNode[];
    }[];
    expect(oscillators.map((o) => o.frequency.value)).toEqual([120, 240, 350, 500, 800, 1200, 2000, 3500]);
    expect(oscillators.map((o) => o.type)).toEqual([
      'sine',
      'triangle',
      'sine',
      'triangle',
      'sine',
      'triangle',
      'sine',
      'triangle',
    ]);
    const analyser = audio!.nodes.find((n) => n.kind === 'analyser') as unknown as {
      fftSize: number;
      smoothingTimeConstant: number;
    };
    expect([analyser.fftSize, analyser.smoothingTimeConstant]).toEqual([512, 0.97]);
    for (const oscillator of oscillators) {
      expect(oscillator.connections.map((g) => g.kind)).toEqual(['gain']);
      expect(oscillator.connections[0]!.connections.map((n) => n.kind)).toEqual(['analyser']);
    }
    expect(audio!.nodes.some((n) => n.connections.includes(audio!.destination))).toBe(false);

    view.unmount();
    expect(oscillators.every((o) => o.stop.mock.calls.length === 1)).toBe(true);
    expect(audio!.closed).toBe(true);
  });

  it('draws at most one frame per 96 ms, the idle line for a quiet spectrum', () => {
    const ctx = setUp();
    render(<AudioVisualizer isRecording variant="spectrum" />);
    act(() => vi.advanceTimersByTime(16 * 30));
    const frames = ops(ctx, 'clearRect');
    expect(frames.length).toBeGreaterThanOrEqual(4);
    expect(frames.length).toBeLessThanOrEqual(Math.ceil((16 * 30) / 96) + 1);
    expect(frames[0]!.args).toEqual([0, 0, 100, 28]);
    expect(ops(ctx, 'setTransform')[0]!.args).toEqual([2, 0, 0, 2, 0, 0]);
    expect(ops(ctx, 'stroke').every((s) => (s.style.dash as number[]).length === 2)).toBe(true);
  });

  it('draws bars from the stream, and starts afresh when what it shows changes', () => {
    const ctx = setUp();
    const stream = {} as MediaStream;
    const view = render(<AudioVisualizer isRecording stream={stream} />);
    const [first] = FakeAudioContext.instances;
    expect(first!.nodes.find((n) => n.kind === 'stream')!.connections.map((n) => n.kind)).toEqual(['analyser']);
    act(() => vi.advanceTimersByTime(200));
    expect(ops(ctx, 'fillRect')[0]!.style.fillStyle).toBe('rgba(3, 206, 246, 0.9)');

    view.rerender(<AudioVisualizer isRecording stream={stream} isSpeaking />);
    expect(first!.closed).toBe(true);
    expect(FakeAudioContext.instances).toHaveLength(2);
    view.rerender(<AudioVisualizer isRecording={false} stream={stream} isSpeaking />);
    expect(FakeAudioContext.instances[1]!.closed).toBe(true);
  });

  it('logs a visualisation that cannot start', () => {
    setUp();
    vi.stubGlobal('AudioContext', function () {
      throw new Error('no audio');
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<AudioVisualizer isRecording />);
    expect(error).toHaveBeenCalledWith('Error starting visualization:', expect.any(Error));
  });
});
