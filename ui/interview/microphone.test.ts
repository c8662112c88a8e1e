import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn } from '../testing/backend';
import { combinedSttProviders } from '../settings/providers';
import {
  CandidateSpeechRecorder,
  MANAGED_MIC_PROVIDER,
  MANAGED_TURBO_MIC_PROVIDER,
  MIN_AUDIO_BYTES,
  UNREADABLE_RECORDING_MESSAGE,
  buildBrowserMicrophoneConstraints,
  describeMicrophoneError,
  isDefaultDeviceSelection,
  normalizeDeviceName,
  openMicrophoneStream,
  pickRecorderMimeType,
  resolveMicSttSelection,
  transcribeCandidateSpeechBlob,
  useCandidateSpeechBuffer,
} from './microphone';

// ---- Stand-ins for the webview's media capture -------------------------------------------

interface FakeTrack {
  kind: string;
  label: string;
  stop: ReturnType<typeof vi.fn>;
  getSettings: () => Record<string, unknown>;
}

function fakeStream(label = 'USB Audio Analog Stereo'): MediaStream & { track: FakeTrack } {
  const track: FakeTrack = { kind: 'audio', label, stop: vi.fn(), getSettings: () => ({ deviceId: 'x' }) };
  return {
    track,
    get active() {
      return track.stop.mock.calls.length === 0;
    },
    getTracks: () => [track],
    getAudioTracks: () => [track],
  } as unknown as MediaStream & { track: FakeTrack };
}

/** A recorder that delivers what a test tells it to; its stop completes a microtask later unless held. */
class FakeRecorder extends EventTarget {
  static instances: FakeRecorder[] = [];
  static supported = new Set<string>();
  static failConstruction = false;
  static isTypeSupported(type: string): boolean {
    return FakeRecorder.supported.has(type);
  }

  state: 'inactive' | 'recording' | 'paused' = 'inactive';
  mimeType: string;
  timeslice: number | undefined;
  /** Bytes of the chunk handed over when it stops. */
  lastChunkBytes = 0;
  holdStop = false;
  private pendingStop: (() => void) | null = null;

  constructor(
    readonly stream: MediaStream,
    options?: { mimeType?: string },
  ) {
    super();
    if (FakeRecorder.failConstruction) throw new Error('NotSupportedError');
    this.mimeType = options?.mimeType ?? '';
    FakeRecorder.instances.push(this);
  }

  start(timeslice?: number) {
    this.state = 'recording';
    this.timeslice = timeslice;
  }

  deliver(bytes: number) {
    const event = new Event('dataavailable') as Event & { data: Blob };
    event.data = new Blob([new Uint8Array(bytes)]);
    this.dispatchEvent(event);
  }

  stop() {
    if (this.state === 'inactive') throw new DOMException('not recording', 'InvalidStateError');
    this.state = 'inactive';
    this.pendingStop = () => {
      this.deliver(this.lastChunkBytes);
      this.dispatchEvent(new Event('stop'));
    };
    if (!this.holdStop) queueMicrotask(() => this.finishStop());
  }

  finishStop() {
    const finish = this.pendingStop;
    this.pendingStop = null;
    finish?.();
  }
}

interface MediaDevicesStandIn {
  enumerateDevices: ReturnType<typeof vi.fn>;
  getUserMedia: ReturnType<typeof vi.fn>;
}

let media: MediaDevicesStandIn;

function audioInput(label: string, deviceId: string): MediaDeviceInfo {
  return { kind: 'audioinput', label, deviceId, groupId: '' } as MediaDeviceInfo;
}

beforeEach(() => {
  FakeRecorder.instances = [];
  FakeRecorder.supported = new Set(['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4;codecs=opus']);
  FakeRecorder.failConstruction = false;
  vi.stubGlobal('MediaRecorder', FakeRecorder);
  media = {
    enumerateDevices: vi.fn(async () => [
      audioInput('Built-in Audio Analog Stereo', 'builtin'),
      audioInput('USB Audio Analog Stereo', 'usb'),
      { kind: 'audiooutput', label: 'USB Audio Speakers', deviceId: 'out', groupId: '' } as MediaDeviceInfo,
    ]),
    getUserMedia: vi.fn(async () => fakeStream()),
  };
  Object.defineProperty(navigator, 'mediaDevices', { value: media, configurable: true });
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  Reflect.deleteProperty(navigator, 'mediaDevices');
});

function warnings(text: string): unknown[][] {
  return vi.mocked(console.warn).mock.calls.filter((call) => String(call[0]).includes(text));
}

// ---- Device and stream ----------------------------------------------------------------

describe('device names', () => {
  it.each([
    ['Default - Built-in Microphone', 'built in microphone'],
    ['default-USB Audio', 'usb audio'],
    ['DEFAULT  -  Headset (Bluetooth)', 'headset bluetooth'],
    ['USB_Audio_Analog_Stereo', 'usb audio analog stereo'],
    ['  Mic #2 — front  ', 'mic 2 front'],
    ['Default', 'default'],
    ['Défault - Micro', 'd fault micro'],
    ['', ''],
    [null, ''],
  ])('normalizes %j to %j', (name, normalized) => {
    expect(normalizeDeviceName(name)).toBe(normalized);
  });

  it.each<[string | null | undefined, string | null | undefined, boolean]>([
    [undefined, 'USB Audio', true],
    ['', 'USB Audio', true],
    ['default', 'USB Audio', true],
    ['alsa_input.usb', '', true],
    ['alsa_input.usb', '   ', true],
    ['alsa_input.usb', null, true],
    ['alsa_input.usb', ' Default ', true],
    ['alsa_input.usb', 'Default - USB Audio', false],
    ['Default', 'USB Audio', false],
  ])('id %j with name %j is the default microphone: %j', (id, name, expected) => {
    expect(isDefaultDeviceSelection(id, name)).toBe(expected);
  });
});

describe('buildBrowserMicrophoneConstraints', () => {
  it.each([
    ['default', 'USB Audio'],
    ['', 'USB Audio'],
    ['alsa_input.usb', '  '],
  ])('opens the default microphone for id %j and name %j without listing inputs', async (id, name) => {
    expect(await buildBrowserMicrophoneConstraints(id, name)).toEqual({ audio: true });
    expect(media.enumerateDevices).not.toHaveBeenCalled();
  });

  it.each([
    ['a name inside the label', 'Default - USB Audio', 'usb'],
    ['a label inside the name', 'Built-in Audio Analog Stereo (PCI)', 'builtin'],
    ['no input of that name', 'Studio Condenser', null],
    ['a name that normalizes to nothing', '---', null],
  ])('prefers the input matched by %s', async (_, name, deviceId) => {
    const constraints = await buildBrowserMicrophoneConstraints('alsa_input.any', name);
    expect(constraints).toEqual(deviceId === null ? { audio: true } : { audio: { deviceId: { ideal: deviceId } } });
  });

  it('matches nothing while the webview keeps its inputs unnamed', async () => {
    media.enumerateDevices.mockResolvedValue([audioInput('', '')]);
    expect(await buildBrowserMicrophoneConstraints('alsa_input.usb', 'USB Audio')).toEqual({ audio: true });
  });

  it('logs a failed listing and asks for any microphone', async () => {
    media.enumerateDevices.mockRejectedValue(new Error('no devices'));
    expect(await buildBrowserMicrophoneConstraints('alsa_input.usb', 'USB Audio')).toEqual({ audio: true });
    expect(warnings('[mic] enumerateDevices failed:')).toHaveLength(1);
  });
});

describe('openMicrophoneStream', () => {
  it('opens the default microphone when no input matches, without a fallback', async () => {
    const stream = await openMicrophoneStream('alsa_input.x', 'Studio Condenser');
    expect(stream.getTracks()).toHaveLength(1);
    expect(media.getUserMedia.mock.calls).toEqual([[{ audio: true }]]);
    expect(warnings('falling back')).toEqual([]);
  });

  it('retries a matched input that fails to open as the default microphone, once', async () => {
    media.getUserMedia.mockRejectedValueOnce(new DOMException('busy', 'NotReadableError'));
    await openMicrophoneStream('alsa_input.usb', 'Default - USB Audio');
    expect(media.getUserMedia.mock.calls).toEqual([[{ audio: { deviceId: { ideal: 'usb' } } }], [{ audio: true }]]);
    expect(warnings('[mic] failed to open selected device, falling back to default:')).toHaveLength(1);
  });

  it('passes the fallback’s own failure on', async () => {
    media.getUserMedia
      .mockRejectedValueOnce(new DOMException('busy', 'NotReadableError'))
      .mockRejectedValueOnce(new DOMException('denied', 'NotAllowedError'));
    await expect(openMicrophoneStream('alsa_input.usb', 'USB Audio')).rejects.toMatchObject({ name: 'NotAllowedError' });
    expect(media.getUserMedia).toHaveBeenCalledTimes(2);
  });

  it('passes a failure of the default microphone on without a retry', async () => {
    media.getUserMedia.mockRejectedValue(new DOMException('denied', 'NotAllowedError'));
    await expect(openMicrophoneStream('default', 'Default')).rejects.toMatchObject({ name: 'NotAllowedError' });
    expect(media.getUserMedia).toHaveBeenCalledTimes(1);
  });
});

describe('describeMicrophoneError', () => {
  const denied = 'Microphone access is required. Allow Halvore in System Settings → Privacy & Security → Microphone.';
  const notFound =
    'Could not open the selected microphone. Using the default mic or pick another device in Audio settings.';
  const other = 'Could not access the microphone. Check System Settings and your selected mic in Audio settings.';
  it.each<[string, unknown, string]>([
    ['NotAllowedError', new DOMException('x', 'NotAllowedError'), denied],
    ['PermissionDeniedError', Object.assign(new Error('x'), { name: 'PermissionDeniedError' }), denied],
    ['NotFoundError', new DOMException('x', 'NotFoundError'), notFound],
    ['OverconstrainedError', { name: 'OverconstrainedError', constraint: 'deviceId' }, notFound],
    ['NotReadableError', new DOMException('x', 'NotReadableError'), other],
    ['a TypeError (no media capture)', new TypeError('undefined is not an object'), other],
    ['a string', 'NotAllowedError', other],
    ['nothing', undefined, other],
  ])('%s', (_, failure, message) => {
    expect(describeMicrophoneError(failure)).toBe(message);
  });
});

// ---- Transcription of microphone clips ------------------------------------------------------

describe('resolveMicSttSelection', () => {
  const custom = { id: 'my-whisper', curl: 'curl https://x', responseContentPath: 'text', streaming: false };
  const providers = combinedSttProviders([custom]);
  const auto = providers.find((p) => p.id === 'auto');
  const cloud = { provider: 'halvore-cloud', variables: {} };
  it.each([
    ['halvore-cloud', { locale: 'de-DE' }, MANAGED_MIC_PROVIDER, cloud],
    [' halvore-cloud-turbo ', {}, MANAGED_TURBO_MIC_PROVIDER, { provider: 'halvore-cloud-turbo', variables: {} }],
    ['auto', { locale: 'auto' }, auto, { provider: 'auto', variables: { locale: 'auto' } }],
    ['my-whisper', { API_KEY: 'k' }, custom, { provider: 'my-whisper', variables: { API_KEY: 'k' } }],
    ['windows-speech', { locale: 'en-US' }, MANAGED_MIC_PROVIDER, cloud],
    ['macos-speech', {}, MANAGED_MIC_PROVIDER, cloud],
    ['gone-engine', {}, MANAGED_MIC_PROVIDER, cloud],
    ['', {}, MANAGED_MIC_PROVIDER, cloud],
  ])('engine %j', (provider, variables, record, selection) => {
    expect(resolveMicSttSelection(providers, { provider, variables })).toEqual({ provider: record, selection });
  });

  it('takes no selection as the managed engine', () => {
    expect(resolveMicSttSelection(providers, null)).toEqual({ provider: MANAGED_MIC_PROVIDER, selection: cloud });
  });
});

/** A decoder that yields the given channels at 16 kHz, as the webview's does for its context's rate. */
function stubDecoder(channels: number[][], fail = false) {
  const decoded: ArrayBuffer[] = [];
  class FakeOfflineContext {
    constructor(
      readonly channelCount: number,
      readonly length: number,
      readonly sampleRate: number,
    ) {}
    async decodeAudioData(bytes: ArrayBuffer) {
      decoded.push(bytes);
      if (fail) throw new DOMException('Decoding failed', 'EncodingError');
      return {
        numberOfChannels: channels.length,
        length: channels[0]!.length,
        sampleRate: this.sampleRate,
        getChannelData: (c: number) => Float32Array.from(channels[c]!),
      };
    }
  }
  vi.stubGlobal('OfflineAudioContext', FakeOfflineContext);
  return decoded;
}

function wavOf(base64: string) {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const view = new DataView(bytes.buffer);
  const ascii = (at: number) => String.fromCharCode(...bytes.slice(at, at + 4));
  const samples = [];
  for (let at = 44; at < bytes.length; at += 2) samples.push(view.getInt16(at, true));
  return {
    riff: ascii(0),
    format: ascii(8),
    channels: view.getUint16(22, true),
    rate: view.getUint32(24, true),
    bits: view.getUint16(34, true),
    samples,
  };
}

describe('transcribeCandidateSpeechBlob', () => {
  const providers = { allSttProviders: combinedSttProviders([]) };
  const recording = new Blob([new Uint8Array(2048).fill(7)], { type: 'audio/mp4;codecs=opus' });

  it('uploads the recording as a 16 kHz mono WAV of the averaged channels', async () => {
    const decoded = stubDecoder([
      [0.5, -0.5, 1],
      [0.5, 0.5, 0],
    ]);
    const backend = installBackendStandIn({ state: { transcription: '  I led the migration.  ' } });
    const text = await transcribeCandidateSpeechBlob(recording, {
      ...providers,
      selectedSttProvider: { provider: 'auto', variables: { locale: 'auto' } },
    });
    expect(text).toBe('I led the migration.');
    expect(decoded.map((b) => b.byteLength)).toEqual([2048]);
    const [call] = backend.callsOf('stt_transcribe_via_backend');
    expect(call!.sttMode).toBeNull();
    expect(wavOf(String(call!.audioBase64))).toEqual({
      riff: 'RIFF',
      format: 'WAVE',
      channels: 1,
      rate: 16000,
      bits: 16,
      samples: [16383, 0, 16383],
    });
  });

  it.each([
    ['windows-speech', 'local_only'],
    ['halvore-cloud-turbo', 'groq_only'],
  ])('sends the clips of %s in speech mode %s', async (provider, sttMode) => {
    stubDecoder([[0.1]]);
    const backend = installBackendStandIn({ state: { transcription: 'yes' } });
    await transcribeCandidateSpeechBlob(recording, { ...providers, selectedSttProvider: { provider, variables: {} } });
    expect(backend.callsOf('stt_transcribe_via_backend')[0]!.sttMode).toBe(sttMode);
  });

  it('keeps a transcript that mentions an error: it is what the candidate said', async () => {
    stubDecoder([[0.1]]);
    installBackendStandIn({ state: { transcription: 'Error: bad audio' } });
    await expect(transcribeCandidateSpeechBlob(recording, { ...providers, selectedSttProvider: null })).resolves.toBe(
      'Error: bad audio',
    );
  });

  it('fails on a blank transcript', async () => {
    stubDecoder([[0.1]]);
    installBackendStandIn({ state: { transcription: '   ' } });
    await expect(transcribeCandidateSpeechBlob(recording, { ...providers, selectedSttProvider: null })).rejects.toThrow(
      'Empty transcription',
    );
  });

  it('fails without a call when the recording cannot be decoded', async () => {
    stubDecoder([[0]], true);
    const backend = installBackendStandIn();
    await expect(transcribeCandidateSpeechBlob(recording, { ...providers, selectedSttProvider: null })).rejects.toThrow(
      UNREADABLE_RECORDING_MESSAGE,
    );
    expect(backend.callsOf('stt_transcribe_via_backend')).toEqual([]);
  });
});

// ---- The buffer -------------------------------------------------------------------------

describe('pickRecorderMimeType', () => {
  it.each([
    [['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4;codecs=opus'], 'audio/webm;codecs=opus'],
    [['audio/webm', 'audio/mp4;codecs=opus'], 'audio/webm'],
    [['audio/mp4;codecs=opus', 'audio/mp4'], 'audio/mp4;codecs=opus'],
    [['audio/mp4'], ''],
  ])('with %j supported picks %j', (supported, picked) => {
    FakeRecorder.supported = new Set(supported);
    expect(pickRecorderMimeType()).toBe(picked);
  });

  it('picks the default where the webview has no recorder', () => {
    vi.stubGlobal('MediaRecorder', undefined);
    expect(pickRecorderMimeType()).toBe('');
  });
});

const device = { id: 'alsa_input.usb', name: 'USB Audio' };

async function listeningRecorder(onChange?: (listening: boolean) => void) {
  const buffer = new CandidateSpeechRecorder(device, onChange);
  await buffer.startListening(true);
  return { buffer, recorder: FakeRecorder.instances.at(-1)! };
}

describe('CandidateSpeechRecorder', () => {
  it('records in 500 ms chunks in the picked format', async () => {
    FakeRecorder.supported = new Set(['audio/mp4;codecs=opus']);
    const { buffer, recorder } = await listeningRecorder();
    expect(buffer.isListening).toBe(true);
    expect([recorder.state, recorder.timeslice, recorder.mimeType]).toEqual(['recording', 500, 'audio/mp4;codecs=opus']);
  });

  it('gives "no_recording" while idle and transcribes nothing', async () => {
    const transcribe = vi.fn();
    const result = await new CandidateSpeechRecorder(device).flushTranscript(transcribe);
    expect(result).toEqual({ text: '', reason: 'no_recording' });
    expect(transcribe).not.toHaveBeenCalled();
  });

  it('stops the recorder on a flush before the first chunk and finds its last chunk too short', async () => {
    const { buffer, recorder } = await listeningRecorder();
    recorder.lastChunkBytes = MIN_AUDIO_BYTES - 1;
    const transcribe = vi.fn();
    expect(await buffer.flushTranscript(transcribe)).toEqual({ text: '', reason: 'too_short' });
    expect(transcribe).not.toHaveBeenCalled();
    expect(recorder.state).toBe('inactive');
    // Recording goes on at once with a fresh recorder on the same stream.
    expect(FakeRecorder.instances).toHaveLength(2);
    expect(FakeRecorder.instances[1]!.state).toBe('recording');
    expect(buffer.isListening).toBe(true);
  });

  it('hands over every chunk once, its last one included, and records the next question apart', async () => {
    const { buffer, recorder } = await listeningRecorder();
    recorder.deliver(600);
    recorder.deliver(0);
    recorder.deliver(500);
    recorder.lastChunkBytes = 100;
    const clips: Blob[] = [];
    const transcribe = async (clip: Blob) => {
      clips.push(clip);
      // Speech during the transcription belongs to the next flush.
      FakeRecorder.instances[1]!.deliver(1500);
      return '  I would shard by tenant.  ';
    };
    expect(await buffer.flushTranscript(transcribe)).toEqual({ text: 'I would shard by tenant.' });
    expect(await buffer.flushTranscript(transcribe)).toEqual({ text: 'I would shard by tenant.' });
    expect(clips.map((c) => [c.size, c.type])).toEqual([
      [1200, 'audio/webm;codecs=opus'],
      [1500, 'audio/webm;codecs=opus'],
    ]);
  });

  it('lets overlapping flushes share one stop: one clip, one recorder afterwards', async () => {
    const { buffer, recorder } = await listeningRecorder();
    recorder.holdStop = true;
    recorder.deliver(2000);
    recorder.lastChunkBytes = 300;
    const transcribe = vi.fn(async (clip: Blob) => (clip.size > 0 ? 'answer' : ''));
    const first = buffer.flushTranscript(transcribe);
    const second = buffer.flushTranscript(transcribe);
    recorder.finishStop();
    expect(await Promise.all([first, second])).toEqual([{ text: 'answer' }, { text: '', reason: 'too_short' }]);
    expect(transcribe.mock.calls.map(([clip]) => clip.size)).toEqual([2300]);
    expect(FakeRecorder.instances.filter((r) => r.state === 'recording')).toHaveLength(1);
  });

  it.each<[string, () => Promise<string>, string]>([
    ['an empty transcript', async () => '  ', 'Empty transcription'],
    ['a failure with a message', async () => Promise.reject(new Error('Service unreachable')), 'Service unreachable'],
    ['a failure without one', async () => Promise.reject(new Error('')), 'Transcription failed'],
    ['a failure that is no error', async () => Promise.reject({ code: 7 }), 'Transcription failed'],
  ])('turns %s into "transcription_failed"', async (_, transcribe, error) => {
    const { buffer, recorder } = await listeningRecorder();
    recorder.deliver(4096);
    expect(await buffer.flushTranscript(transcribe)).toEqual({ text: '', reason: 'transcription_failed', error });
  });

  it('ends listening when the recorder cannot be restarted', async () => {
    const changes: boolean[] = [];
    const { buffer, recorder } = await listeningRecorder((l) => changes.push(l));
    recorder.deliver(4096);
    FakeRecorder.failConstruction = true;
    expect(await buffer.flushTranscript(async () => 'ok')).toEqual({ text: 'ok' });
    expect(changes).toEqual([true, false]);
    expect((recorder.stream as ReturnType<typeof fakeStream>).track.stop).toHaveBeenCalledTimes(1);
    expect(vi.mocked(console.error).mock.calls.some((c) => String(c[0]).includes('failed to restart recorder'))).toBe(true);
    expect(await buffer.flushTranscript(async () => 'ok')).toEqual({ text: '', reason: 'no_recording' });
  });

  it('opens the microphone once when asked twice', async () => {
    const buffer = new CandidateSpeechRecorder(device);
    await Promise.all([buffer.startListening(true), buffer.startListening(true)]);
    await buffer.startListening(true);
    expect(media.getUserMedia).toHaveBeenCalledTimes(1);
    expect(FakeRecorder.instances).toHaveLength(1);
    const skips = vi.mocked(console.info).mock.calls.filter((c) => String(c[0]).includes('already listening — skip'));
    expect(skips).toHaveLength(2);
  });

  it('passes a failure to open on, listening nothing', async () => {
    media.getUserMedia.mockRejectedValue(new DOMException('denied', 'NotAllowedError'));
    const buffer = new CandidateSpeechRecorder({ id: 'default', name: '' });
    await expect(buffer.startListening(true)).rejects.toMatchObject({ name: 'NotAllowedError' });
    expect(buffer.isListening).toBe(false);
    expect(FakeRecorder.instances).toEqual([]);
  });

  it.each([
    ['stop', (b: CandidateSpeechRecorder) => b.stop()],
    ['startListening(false)', (b: CandidateSpeechRecorder) => void b.startListening(false)],
  ])('%s releases the microphone and drops what was recorded', async (_, end) => {
    const { buffer, recorder } = await listeningRecorder();
    recorder.deliver(4096);
    end(buffer);
    expect(recorder.state).toBe('inactive');
    expect((recorder.stream as ReturnType<typeof fakeStream>).track.stop).toHaveBeenCalledTimes(1);
    expect(buffer.isListening).toBe(false);
    expect(await buffer.flushTranscript(vi.fn())).toEqual({ text: '', reason: 'no_recording' });
  });

  it('closes a microphone that finished opening after a stop', async () => {
    let open: (stream: MediaStream) => void = () => undefined;
    const stream = fakeStream();
    media.getUserMedia.mockReturnValue(new Promise((resolve) => (open = resolve)));
    const buffer = new CandidateSpeechRecorder(device);
    const starting = buffer.startListening(true);
    buffer.stop();
    open(stream);
    await starting;
    expect(stream.track.stop).toHaveBeenCalledTimes(1);
    expect(buffer.isListening).toBe(false);
    expect(FakeRecorder.instances).toEqual([]);
  });
});

describe('useCandidateSpeechBuffer', () => {
  it('counts whole seconds while listening, through flushes, and 0 once stopped', async () => {
    vi.useFakeTimers();
    const { result, unmount } = renderHook(() => useCandidateSpeechBuffer('alsa_input.usb', 'USB Audio'));
    expect([result.current.isListening, result.current.recordingSeconds]).toEqual([false, 0]);
    await act(() => result.current.startListening(true));
    expect(result.current.isListening).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(result.current.recordingSeconds).toBe(2);
    await act(() => result.current.flushTranscript(async () => 'x'));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(result.current.recordingSeconds).toBe(3);
    act(() => result.current.stop());
    expect([result.current.isListening, result.current.recordingSeconds]).toEqual([false, 0]);
    unmount();
  });

  it('opens the device it was given last and releases the microphone when unmounted', async () => {
    const { result, rerender, unmount } = renderHook(({ name }) => useCandidateSpeechBuffer('alsa_input.x', name), {
      initialProps: { name: 'Studio Condenser' },
    });
    rerender({ name: 'Default - USB Audio' });
    await act(() => result.current.startListening(true));
    expect(media.getUserMedia.mock.calls).toEqual([[{ audio: { deviceId: { ideal: 'usb' } } }]]);
    const recorder = FakeRecorder.instances[0]!;
    unmount();
    expect(recorder.state).toBe('inactive');
    expect((recorder.stream as ReturnType<typeof fakeStream>).track.stop).toHaveBeenCalledTimes(1);
  });
});
