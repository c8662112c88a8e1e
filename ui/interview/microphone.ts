/**
 * The candidate's microphone: which webview input matches the device chosen
 * in the settings, opening it (with a fallback to the default one), the user
 * messages of its failures, the engine that transcribes its clips, and the
 * buffer that records the candidate between two questions of the
 * interviewer and hands the recording over as one clip.
 *
 * The sound server's device ids mean nothing to the webview, whose inputs
 * have ids of their own; the two are matched by name.
 */
import { useCallback, useEffect, useMemo, useState } from 'react';
import { APP_NAME } from '../kit/brand';
import { floatArrayToWav } from '../kit/wav';
import type { ProviderSelection, ProviderTemplate } from '../settings/providers';
import { MANAGED_STT_PROVIDER_ID, MANAGED_STT_TURBO_PROVIDER_ID, type SpeechProvider } from './engines';
import { isNativeSttProvider } from './speech';
import { fetchSTT } from './transcription';

/** A flushed recording smaller than this holds no speech worth sending. */
export const MIN_AUDIO_BYTES = 1024;
/** The recorder hands over a chunk this often. */
export const RECORDER_TIMESLICE_MS = 500;
/** How often `recordingSeconds` is brought up to date. */
export const RECORDING_TICK_MS = 1000;
/** The clips are sent at the rate the service's speech engines work at. */
export const MIC_CLIP_SAMPLE_RATE = 16000;

export const MANAGED_MIC_PROVIDER: Readonly<ProviderTemplate> = Object.freeze({
  id: MANAGED_STT_PROVIDER_ID,
  curl: `managed://${MANAGED_STT_PROVIDER_ID}`,
  responseContentPath: 'text',
  streaming: false,
});

export const MANAGED_TURBO_MIC_PROVIDER: Readonly<ProviderTemplate> = Object.freeze({
  id: MANAGED_STT_TURBO_PROVIDER_ID,
  curl: `managed://${MANAGED_STT_TURBO_PROVIDER_ID}`,
  responseContentPath: 'text',
  streaming: false,
});

export const EMPTY_TRANSCRIPTION_MESSAGE = 'Empty transcription';
export const TRANSCRIPTION_FAILED_MESSAGE = 'Transcription failed';
export const UNREADABLE_RECORDING_MESSAGE = 'Could not read the microphone recording';

const MIC_LOG = '[mic]';
const BUFFER_LOG = '[halvore-mic]';

// ---- Device and stream ------------------------------------------------------------

/** The comparison form of a device name: «Default - USB Audio» → "usb audio". */
export function normalizeDeviceName(name: string | null | undefined): string {
  return (name ?? '')
    .toLowerCase()
    .replace(/default\s*-\s*/gi, '')
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();
}

/** Whether the selection means the default microphone. */
export function isDefaultDeviceSelection(id: string | null | undefined, name: string | null | undefined): boolean {
  if (id == null || id === '' || id === 'default') return true;
  const trimmed = (name ?? '').trim();
  return trimmed === '' || trimmed.toLowerCase() === 'default';
}

/**
 * The media constraints for the selection: the webview input whose name
 * matches the chosen device as the preferred one, or any microphone when
 * nothing matches. The webview names its inputs only once the page has been
 * granted the microphone, so before that nothing can match.
 */
export async function buildBrowserMicrophoneConstraints(
  id: string | null | undefined,
  name: string | null | undefined,
): Promise<MediaStreamConstraints> {
  if (isDefaultDeviceSelection(id, name)) return { audio: true };
  try {
    const wanted = normalizeDeviceName(name);
    if (wanted === '') return { audio: true };
    const devices = await navigator.mediaDevices.enumerateDevices();
    const match = devices
      .filter((d) => d.kind === 'audioinput')
      .find((d) => {
        const label = normalizeDeviceName(d.label);
        return label !== '' && (label.includes(wanted) || wanted.includes(label));
      });
    if (match !== undefined && match.deviceId !== '') return { audio: { deviceId: { ideal: match.deviceId } } };
  } catch (error) {
    console.warn(`${MIC_LOG} enumerateDevices failed:`, error);
  }
  return { audio: true };
}

function namesDevice(constraints: MediaStreamConstraints): boolean {
  return typeof constraints.audio === 'object' && constraints.audio.deviceId !== undefined;
}

/**
 * Opens the selected microphone; when that fails, the default one, once.
 * The second outcome is final.
 */
export async function openMicrophoneStream(
  id: string | null | undefined,
  name: string | null | undefined,
): Promise<MediaStream> {
  const constraints = await buildBrowserMicrophoneConstraints(id, name);
  try {
    return await navigator.mediaDevices.getUserMedia(constraints);
  } catch (error) {
    if (!namesDevice(constraints)) throw error;
    console.warn(`${MIC_LOG} failed to open selected device, falling back to default:`, error);
    return navigator.mediaDevices.getUserMedia({ audio: true });
  }
}

function failureName(failure: unknown): string {
  if (typeof failure !== 'object' || failure === null) return '';
  const name = (failure as { name?: unknown }).name;
  return typeof name === 'string' ? name : '';
}

/** The user message for a failure to open the microphone. */
export function describeMicrophoneError(failure: unknown): string {
  switch (failureName(failure)) {
    case 'NotAllowedError':
    case 'PermissionDeniedError':
      return `Microphone access is required. Allow ${APP_NAME} in System Settings → Privacy & Security → Microphone.`;
    case 'NotFoundError':
    case 'OverconstrainedError':
      return 'Could not open the selected microphone. Using the default mic or pick another device in Audio settings.';
    default:
      return 'Could not access the microphone. Check System Settings and your selected mic in Audio settings.';
  }
}

// ---- Transcription of microphone clips --------------------------------------------------

export interface MicSttSelection {
  provider: ProviderTemplate;
  selection: ProviderSelection;
}

function isOnDeviceRecord(record: ProviderTemplate | SpeechProvider): boolean {
  return (record as SpeechProvider).native === true || isNativeSttProvider(record.id);
}

/**
 * The engine that transcribes a microphone clip: the selected engine when it
 * can take clips, the service's managed engine otherwise. The on-device
 * engines only listen live, so their users' clips go to the service.
 */
export function resolveMicSttSelection(
  providers: readonly (ProviderTemplate | SpeechProvider)[],
  selected: ProviderSelection | null | undefined,
): MicSttSelection {
  const id = (selected?.provider ?? '').trim();
  if (id === MANAGED_STT_PROVIDER_ID) return { provider: MANAGED_MIC_PROVIDER, selection: { provider: id, variables: {} } };
  if (id === MANAGED_STT_TURBO_PROVIDER_ID) {
    return { provider: MANAGED_TURBO_MIC_PROVIDER, selection: { provider: id, variables: {} } };
  }
  if (id !== '' && !isNativeSttProvider(id)) {
    const record = providers.find((p) => p.id === id && !isOnDeviceRecord(p));
    if (record !== undefined) {
      return { provider: record, selection: { provider: id, variables: { ...(selected?.variables ?? {}) } } };
    }
  }
  return { provider: MANAGED_MIC_PROVIDER, selection: { provider: MANAGED_STT_PROVIDER_ID, variables: {} } };
}

type OfflineContextConstructor = new (channels: number, length: number, sampleRate: number) => BaseAudioContext;

function offlineAudioContext(): OfflineContextConstructor | undefined {
  const scope = globalThis as unknown as {
    OfflineAudioContext?: OfflineContextConstructor;
    webkitOfflineAudioContext?: OfflineContextConstructor;
  };
  return scope.OfflineAudioContext ?? scope.webkitOfflineAudioContext;
}

function readBytes(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error(UNREADABLE_RECORDING_MESSAGE));
    reader.readAsArrayBuffer(blob);
  });
}

/**
 * The recording as a 16 kHz mono 16-bit WAV clip, which is what the upload
 * says it is. The webview decodes the recorder's format and resamples it to
 * the rate of the decoding context; the channels are averaged.
 */
export async function recordingToWav(recording: Blob): Promise<Blob> {
  const Context = offlineAudioContext();
  if (Context === undefined) throw new Error(UNREADABLE_RECORDING_MESSAGE);
  let decoded: AudioBuffer;
  try {
    decoded = await new Context(1, 1, MIC_CLIP_SAMPLE_RATE).decodeAudioData(await readBytes(recording));
  } catch (error) {
    throw new Error(UNREADABLE_RECORDING_MESSAGE, { cause: error });
  }
  const channels = Array.from({ length: decoded.numberOfChannels }, (_, c) => decoded.getChannelData(c));
  const mono = new Float32Array(decoded.length);
  for (const channel of channels) {
    for (let i = 0; i < mono.length; i++) mono[i]! += channel[i]! / channels.length;
  }
  return floatArrayToWav(mono, decoded.sampleRate);
}

export interface CandidateSpeechProviders {
  allSttProviders: readonly (ProviderTemplate | SpeechProvider)[];
  selectedSttProvider: ProviderSelection | null | undefined;
}

/**
 * Transcribes one microphone recording with the engine for microphone clips.
 * Only a blank transcript is a failure: whatever the candidate said, the word
 * "error" included, is speech.
 */
export async function transcribeCandidateSpeechBlob(
  clip: Blob,
  { allSttProviders, selectedSttProvider }: CandidateSpeechProviders,
): Promise<string> {
  const { provider, selection } = resolveMicSttSelection(allSttProviders, selectedSttProvider);
  const audio = await recordingToWav(clip);
  const text = (await fetchSTT({ selectedProvider: selection, audio, provider })).trim();
  if (text === '') throw new Error(EMPTY_TRANSCRIPTION_MESSAGE);
  return text;
}

// ---- The buffer -------------------------------------------------------------------------

/**
 * The recorder format: WebM with Opus where the webview records it, else
 * MP4 with Opus, else the recorder's own default (''). WebKitGTK with
 * GStreamer before 1.24.9 records no WebM, and its default (AAC) produces no
 * data from a sound-server input, whose sample rate it reads as 0; Opus is
 * always encoded at 48 kHz.
 */
export function pickRecorderMimeType(): string {
  if (typeof MediaRecorder === 'undefined' || typeof MediaRecorder.isTypeSupported !== 'function') return '';
  for (const type of ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4;codecs=opus']) {
    if (MediaRecorder.isTypeSupported(type)) return type;
  }
  return '';
}

export type FlushReason = 'no_recording' | 'too_short' | 'transcription_failed';

export interface FlushResult {
  /** The trimmed transcript; empty when there is none. */
  text: string;
  reason?: FlushReason;
  error?: string;
}

export interface MicrophoneDevice {
  id: string | null | undefined;
  name: string | null | undefined;
}

export type TranscribeClip = (clip: Blob) => Promise<string>;

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return '';
}

function trackReport(stream: MediaStream) {
  const tracks = stream.getAudioTracks();
  return {
    count: tracks.length,
    labels: tracks.map((t) => t.label),
    settings: tracks.map((t) => (typeof t.getSettings === 'function' ? t.getSettings() : {})),
  };
}

/**
 * Records the candidate from `startListening` until `stop`. Each flush hands
 * over what was recorded since the previous one as one clip and records on
 * at once with a fresh recorder, so that speech during the transcription
 * goes into the next flush.
 *
 * Flushes may overlap: each takes the chunks present when it finalizes and
 * empties the list, so no chunk is sent twice. A flush that comes while the
 * recorder is still stopping for another one waits for the same stop, and
 * only one recorder ever runs.
 *
 * WebKitGTK's recorder writes MP4 in fragments of 1 s and, when stopped,
 * sometimes drops what it had not handed over yet (measured: up to 1.5 s at
 * the end of a clip). A flush comes when the interviewer's question has
 * been heard, well after the candidate's answer, so that end is rarely speech.
 */
export class CandidateSpeechRecorder {
  private stream: MediaStream | null = null;
  private recorder: MediaRecorder | null = null;
  private chosenMimeType = '';
  private chunks: Blob[] = [];
  private listening = false;
  private opening = false;
  /** Ends an open that stop-all overtook. */
  private generation = 0;
  /** Settles when the recorder stopped for a flush has handed over its last chunk. */
  private stopping: Promise<void> | null = null;

  constructor(
    private device: MicrophoneDevice,
    private readonly onListeningChange: (listening: boolean) => void = () => undefined,
  ) {}

  /** The device that the next `startListening` opens. */
  setDevice(device: MicrophoneDevice): void {
    this.device = device;
  }

  get isListening(): boolean {
    return this.listening;
  }

  private setListening(listening: boolean): void {
    if (this.listening === listening) return;
    this.listening = listening;
    this.onListeningChange(listening);
  }

  private stopAll(): void {
    this.generation += 1;
    const recorder = this.recorder;
    this.recorder = null;
    if (recorder !== null && recorder.state !== 'inactive') {
      try {
        recorder.stop();
      } catch (error) {
        console.warn(`${BUFFER_LOG} failed to stop recorder`, error);
      }
    }
    const stream = this.stream;
    this.stream = null;
    for (const track of stream?.getTracks() ?? []) track.stop();
    this.setListening(false);
  }

  private startRecorder(stream: MediaStream): void {
    const mimeType = pickRecorderMimeType();
    const recorder = mimeType === '' ? new MediaRecorder(stream) : new MediaRecorder(stream, { mimeType });
    recorder.addEventListener('dataavailable', (event: BlobEvent) => {
      if (event.data && event.data.size > 0) this.chunks.push(event.data);
    });
    recorder.start(RECORDER_TIMESLICE_MS);
    this.recorder = recorder;
    this.chosenMimeType = mimeType;
    this.setListening(true);
  }

  async startListening(enabled: boolean): Promise<void> {
    const { id, name } = this.device;
    console.info(`${BUFFER_LOG} startListening`, { enabled, deviceId: id, deviceName: name });
    if (!enabled) {
      this.chunks = [];
      this.stopAll();
      return;
    }
    if (this.listening || this.opening) {
      console.info(`${BUFFER_LOG} already listening — skip`);
      return;
    }
    const generation = this.generation;
    this.opening = true;
    try {
      const stream = await openMicrophoneStream(id, name);
      if (generation !== this.generation) {
        // Stopped while the microphone was opening: it stays closed.
        for (const track of stream.getTracks()) track.stop();
        return;
      }
      console.info(`${BUFFER_LOG} microphone open`, trackReport(stream));
      this.stream = stream;
      this.startRecorder(stream);
    } catch (error) {
      console.error(`${BUFFER_LOG} microphone access failed`, error);
      this.stopAll();
      throw error;
    } finally {
      this.opening = false;
    }
  }

  stop(): void {
    this.chunks = [];
    this.stopAll();
  }

  private stopForFlush(recorder: MediaRecorder): Promise<void> {
    const stopped = new Promise<void>((resolve) => {
      const done = () => {
        recorder.removeEventListener('stop', done);
        recorder.removeEventListener('error', done);
        resolve();
      };
      recorder.addEventListener('stop', done);
      recorder.addEventListener('error', done);
    });
    const tracked: Promise<void> = stopped.finally(() => {
      if (this.stopping === tracked) this.stopping = null;
    });
    this.stopping = tracked;
    recorder.stop();
    return tracked;
  }

  async flushTranscript(transcribe: TranscribeClip): Promise<FlushResult> {
    if (!this.listening && this.chunks.length === 0) return { text: '', reason: 'no_recording' };
    const mimeType = this.recorder?.mimeType || this.chosenMimeType || 'audio/webm';

    const recorder = this.recorder;
    if (recorder !== null && recorder.state !== 'inactive') await this.stopForFlush(recorder);
    else if (this.stopping !== null) await this.stopping;

    const clip = new Blob(this.chunks.splice(0), { type: mimeType });
    this.restartRecorder();
    if (clip.size < MIN_AUDIO_BYTES) {
      console.info(`${BUFFER_LOG} recording too short`, { bytes: clip.size });
      return { text: '', reason: 'too_short' };
    }
    try {
      const text = (await transcribe(clip)).trim();
      if (text === '') return { text: '', reason: 'transcription_failed', error: EMPTY_TRANSCRIPTION_MESSAGE };
      return { text };
    } catch (error) {
      return { text: '', reason: 'transcription_failed', error: errorMessage(error) || TRANSCRIPTION_FAILED_MESSAGE };
    }
  }

  private restartRecorder(): void {
    const stream = this.stream;
    if (stream === null || !stream.active) return;
    // Another flush already started the next recorder.
    if (this.recorder !== null && this.recorder.state !== 'inactive') return;
    try {
      this.startRecorder(stream);
    } catch (error) {
      console.error(`${BUFFER_LOG} failed to restart recorder`, error);
      this.stopAll();
    }
  }
}

export interface CandidateSpeechBuffer {
  isListening: boolean;
  /** Whole seconds since listening began; 0 while not listening. A flush does not reset it. */
  recordingSeconds: number;
  startListening: (enabled: boolean) => Promise<void>;
  flushTranscript: (transcribe: TranscribeClip) => Promise<FlushResult>;
  stop: () => void;
}

/**
 * The candidate's microphone buffer for the selected input device. The
 * microphone is released when the component using it goes away.
 */
export function useCandidateSpeechBuffer(
  deviceId: string | null | undefined,
  deviceName: string | null | undefined,
): CandidateSpeechBuffer {
  const [isListening, setIsListening] = useState(false);
  const [listeningSince, setListeningSince] = useState(0);
  const [now, setNow] = useState(0);
  const [recorder] = useState(
    () =>
      new CandidateSpeechRecorder({ id: deviceId, name: deviceName }, (listening) => {
        setIsListening(listening);
        if (!listening) return;
        const began = Date.now();
        setListeningSince(began);
        setNow(began);
      }),
  );
  useEffect(() => recorder.setDevice({ id: deviceId, name: deviceName }), [recorder, deviceId, deviceName]);
  useEffect(() => () => recorder.stop(), [recorder]);

  useEffect(() => {
    if (!isListening) return;
    const timer = setInterval(() => setNow(Date.now()), RECORDING_TICK_MS);
    return () => clearInterval(timer);
  }, [isListening]);
  const recordingSeconds = isListening ? Math.max(0, Math.floor((now - listeningSince) / 1000)) : 0;

  const startListening = useCallback((enabled: boolean) => recorder.startListening(enabled), [recorder]);
  const flushTranscript = useCallback((transcribe: TranscribeClip) => recorder.flushTranscript(transcribe), [recorder]);
  const stop = useCallback(() => recorder.stop(), [recorder]);

  return useMemo(
    () => ({ isListening, recordingSeconds, startListening, flushTranscript, stop }),
    [isListening, recordingSeconds, startListening, flushTranscript, stop],
  );
}
