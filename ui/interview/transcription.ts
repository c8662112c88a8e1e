/**
 * The speech engines' back-end calls: one clip transcribed by the service,
 * the warm-up, the utterance stream (open, close, its events) and the
 * on-device locale list.
 *
 * Failures that callers must see come out as errors carrying the user's
 * message (`formatSttError`); the warm-up, the stream and the locale list
 * never fail towards their callers, because each has a fallback of its own
 * (no warm-up, clip-by-clip transcription, the built-in locales).
 */
import {
  listen,
  listNativeSttLocales as listBackendLocales,
  startCloudSttStream as startStreamCommand,
  stopCloudSttStream as stopStreamCommand,
  sttTranscribeViaBackend,
  sttWarmViaBackend,
  type NativeSttLocale,
  type UnlistenFn,
} from '../bridge';
import type { ProviderSelection, ProviderTemplate } from '../settings/providers';
import {
  CLOUD_ERROR_EVENT,
  CLOUD_FINAL_EVENT,
  LOCALE_INVOKE_TIMEOUT_MS,
  NATIVE_STT_FALLBACK_LOCALES,
  isNativeSttProvider,
  sttModeForProvider,
  type SttMode,
} from './speech';
import { formatSttError } from './sttErrors';

export const ON_DEVICE_CLIP_MESSAGE =
  'On-device speech transcribes system audio in real time. Microphone clips use Halvore Cloud.';
export const EMPTY_CLIP_MESSAGE = 'Audio file is empty';
export const CLOUD_STREAM_ERROR_MESSAGE = 'Cloud STT stream error';
const SPEECH_START_EVENT = 'speech-start';

// ---- One clip -----------------------------------------------------------------------

/** The clip's bytes as base64: its data URL after the first comma. */
export function blobToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : '';
      const comma = url.indexOf(',');
      resolve(comma < 0 ? '' : url.slice(comma + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('Failed to read audio'));
    reader.readAsDataURL(blob);
  });
}

/**
 * Transcribes a clip with the program's service, in the given speech mode or
 * the service's default. Never resolves to an empty text.
 */
export async function fetchHalvoreSTT(audio: Blob, sttMode?: SttMode | null): Promise<string> {
  try {
    const audioBase64 = await blobToBase64(audio);
    const response = await sttTranscribeViaBackend({ audioBase64, sttMode: sttMode ?? null });
    if (response?.success === true && typeof response.transcription === 'string' && response.transcription !== '') {
      return response.transcription;
    }
    throw new Error(response?.error || 'Transcription failed');
  } catch (error) {
    throw new Error(formatSttError(error), { cause: error });
  }
}

export interface FetchSttRequest {
  selectedProvider: ProviderSelection | null | undefined;
  audio: Blob | null | undefined;
  /** The selection's provider record; accepted from callers that have it, not needed. */
  provider?: ProviderTemplate;
}

/**
 * Transcribes one clip (a microphone recording or a detected utterance) with
 * the selected engine. The on-device engines only listen live, so a clip is
 * refused for them; an empty clip is refused before anything is sent.
 */
export async function fetchSTT({ selectedProvider, audio }: FetchSttRequest): Promise<string> {
  const engine = selectedProvider?.provider ?? '';
  if (isNativeSttProvider(engine)) throw new Error(ON_DEVICE_CLIP_MESSAGE);
  if (audio == null || audio.size === 0) throw new Error(EMPTY_CLIP_MESSAGE);
  return fetchHalvoreSTT(audio, sttModeForProvider(engine));
}

/** Wakes the service's speech engine ahead of the first clip; its outcome does not matter. */
export async function warmSTT(): Promise<void> {
  try {
    await sttWarmViaBackend();
  } catch {
    // A cold engine only makes the first clip slower.
  }
}

// ---- The utterance stream -------------------------------------------------------------

/**
 * Opens the back end's utterance stream for the engine. False when it could
 * not be opened; the caller then transcribes utterances clip by clip.
 */
export async function startCloudSttStream(sampleRate: number, engineId: string): Promise<boolean> {
  try {
    await startStreamCommand({ sampleRate, sttMode: sttModeForProvider(engineId) });
    return true;
  } catch {
    return false;
  }
}

/** Closes the utterance stream; a stream that is already closed, or a failure, is no concern of the caller. */
export async function stopCloudSttStream(): Promise<void> {
  try {
    await stopStreamCommand();
  } catch {
    // Nothing to do: the next start opens a fresh stream either way.
  }
}

export interface CloudSttListeners {
  /** Whether listening is on; transcripts arriving while it is off are dropped. */
  isListening: () => boolean;
  onFinalQuestion: (text: string) => void;
  onError: (message: string) => void;
  /** Called when the detector hears an utterance begin. */
  onSpeechStart?: () => void;
}

/**
 * Listens to the utterance stream's events until the returned function is
 * called. Errors are passed on even while listening is off, so that a failure
 * after a stop is not lost.
 */
export function attachCloudSttListeners(listeners: CloudSttListeners): () => void {
  let detached = false;
  const unlistens: UnlistenFn[] = [];

  const attach = <T>(event: string, handler: (payload: T | null | undefined) => void): void => {
    listen<T>(event, (e) => {
      if (!detached) handler(e.payload);
    }).then(
      (unlisten) => {
        // A registration that completes after the detach is removed at once.
        if (detached) unlisten();
        else unlistens.push(unlisten);
      },
      (error: unknown) => console.error('Failed to listen to speech events:', error),
    );
  };

  attach<string>(CLOUD_FINAL_EVENT, (payload) => {
    if (!listeners.isListening()) return;
    const text = typeof payload === 'string' ? payload.trim() : '';
    if (text !== '') listeners.onFinalQuestion(text);
  });
  attach<string>(CLOUD_ERROR_EVENT, (payload) => {
    listeners.onError(payload == null ? CLOUD_STREAM_ERROR_MESSAGE : String(payload));
  });
  attach<null>(SPEECH_START_EVENT, () => listeners.onSpeechStart?.());

  return () => {
    if (detached) return;
    detached = true;
    for (const unlisten of unlistens.splice(0)) unlisten();
  };
}

// ---- On-device locales ----------------------------------------------------------------

function isLocaleList(value: unknown): value is NativeSttLocale[] {
  return (
    Array.isArray(value) &&
    value.length > 0 &&
    value.every(
      (l) =>
        typeof l === 'object' &&
        l !== null &&
        typeof (l as NativeSttLocale).id === 'string' &&
        typeof (l as NativeSttLocale).label === 'string',
    )
  );
}

/**
 * The locales the on-device engine offers: the back end's list when it
 * answers in time with a usable one, the built-in list otherwise (always, on
 * Linux, whose back end offers none).
 */
export async function listNativeSttLocales(): Promise<readonly NativeSttLocale[]> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), LOCALE_INVOKE_TIMEOUT_MS);
  });
  try {
    const answer = await Promise.race([listBackendLocales().catch(() => null), timeout]);
    return isLocaleList(answer) ? answer : NATIVE_STT_FALLBACK_LOCALES;
  } finally {
    clearTimeout(timer);
  }
}
