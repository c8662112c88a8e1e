import { afterEach, describe, expect, it, vi } from 'vitest';
import type { EventHandler, UnlistenFn } from '../bridge';
import { installBackendStandIn } from '../testing/backend';
import { NATIVE_STT_FALLBACK_LOCALES } from './speech';
import { STT_ERROR_QUOTA, STT_ERROR_UNREACHABLE } from './sttErrors';
import {
  EMPTY_CLIP_MESSAGE,
  ON_DEVICE_CLIP_MESSAGE,
  attachCloudSttListeners,
  blobToBase64,
  fetchSTT,
  listNativeSttLocales,
  startCloudSttStream,
  stopCloudSttStream,
  warmSTT,
} from './transcription';

// The bridge's listen, with a hook that can hold a registration's promise
// back and a count of the removals that really happened.
const listenControl = vi.hoisted(() => ({
  hold: null as Promise<void> | null,
  removed: 0,
}));

vi.mock('../bridge', async (importOriginal) => {
  const bridge = await importOriginal<typeof import('../bridge')>();
  return {
    ...bridge,
    listen: async <T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> => {
      const unlisten = await bridge.listen(event, handler);
      if (listenControl.hold !== null) await listenControl.hold;
      return () => {
        listenControl.removed += 1;
        unlisten();
      };
    },
  };
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  listenControl.hold = null;
  listenControl.removed = 0;
});

const clip = (text = 'RIFF') => new Blob([text], { type: 'audio/wav' });
const turbo = { provider: 'halvore-cloud-turbo', variables: {} };

describe('fetchSTT', () => {
  it.each([
    ['halvore-cloud-turbo', 'groq_only'],
    ['halvore-cloud', 'local_only'],
    ['auto', null],
    ['my-whisper', null],
  ])('sends the clip for %s with speech mode %j', async (provider, sttMode) => {
    const backend = installBackendStandIn({ state: { transcription: ' What is a closure? ' } });
    const text = await fetchSTT({ selectedProvider: { provider, variables: {} }, audio: clip('RIFFdata') });
    expect(text).toBe(' What is a closure? ');
    expect(backend.callsOf('stt_transcribe_via_backend')).toEqual([{ audioBase64: btoa('RIFFdata'), sttMode }]);
  });

  it.each([
    ['an on-device engine', { provider: 'windows-speech', variables: {} }, clip(), ON_DEVICE_CLIP_MESSAGE],
    ['an on-device engine and no clip', { provider: 'macos-speech', variables: {} }, null, ON_DEVICE_CLIP_MESSAGE],
    ['an empty clip', turbo, clip(''), EMPTY_CLIP_MESSAGE],
    ['no clip', turbo, undefined, EMPTY_CLIP_MESSAGE],
  ])('refuses %s before any call', async (_, selectedProvider, audio, message) => {
    const backend = installBackendStandIn();
    await expect(fetchSTT({ selectedProvider, audio })).rejects.toThrow(message);
    expect(backend.calls).toEqual([]);
  });

  it.each<[string, () => unknown, string]>([
    ['success with no text', () => ({ success: true, transcription: '', error: null }), 'Transcription failed'],
    ['failure without a text', () => ({ success: false, transcription: '', error: null }), 'Transcription failed'],
    ['failure with a text', () => ({ success: false, transcription: 'x', error: 'quota_exceeded' }), STT_ERROR_QUOTA],
    ['a malformed answer', () => null, 'Transcription failed'],
    [
      'a rejected call',
      () => {
        throw 'Failed to make STT request: error sending request: dns error';
      },
      STT_ERROR_UNREACHABLE,
    ],
  ])('fails on %s with the user message', async (_, answer, message) => {
    installBackendStandIn({ commands: { stt_transcribe_via_backend: answer } });
    const failure = fetchSTT({ selectedProvider: turbo, audio: clip() });
    await expect(failure).rejects.toThrow(new Error(message));
  });
});

it('reads a clip as the base64 after the data URL comma', async () => {
  expect(await blobToBase64(new Blob(['hi there']))).toBe(btoa('hi there'));
});

describe('stream, warm-up and stop never fail', () => {
  it('opens the stream with the engine speech mode and no language or prompt', async () => {
    const backend = installBackendStandIn();
    expect(await startCloudSttStream(44100, 'halvore-cloud-turbo')).toBe(true);
    expect(await startCloudSttStream(48000, 'auto')).toBe(true);
    expect(backend.callsOf('start_cloud_stt_stream')).toEqual([
      { sampleRate: 44100, sttMode: 'groq_only' },
      { sampleRate: 48000, sttMode: null },
    ]);
    await stopCloudSttStream();
    expect(backend.state.sttStreamOpen).toBe(false);
  });

  it('answers false and swallows failures when the back end refuses', async () => {
    const backend = installBackendStandIn();
    for (const cmd of ['start_cloud_stt_stream', 'stop_cloud_stt_stream', 'stt_warm_via_backend']) {
      backend.handle(cmd, () => {
        throw 'Stream lock poisoned';
      });
    }
    expect(await startCloudSttStream(44100, 'halvore-cloud')).toBe(false);
    await expect(stopCloudSttStream()).resolves.toBeUndefined();
    await expect(warmSTT()).resolves.toBeUndefined();
    expect(backend.callsOf('stt_warm_via_backend')).toHaveLength(1);
  });

  it('answers false and swallows failures outside the program', async () => {
    expect(await startCloudSttStream(44100, 'halvore-cloud-turbo')).toBe(false);
    await expect(stopCloudSttStream()).resolves.toBeUndefined();
    await expect(warmSTT()).resolves.toBeUndefined();
  });
});

describe('listNativeSttLocales', () => {
  const BACKEND_LIST = [{ id: 'fr-FR', label: 'French (France) (fr-FR)' }];

  it.each<[string, () => unknown]>([
    ['an empty list', () => []],
    ['a failure', () => Promise.reject('boom')],
    ['no list', () => ({ id: 'fr-FR' })],
    ['malformed entries', () => [{ id: 'fr-FR' }]],
  ])('falls back to the built-in list on %s', async (_, answer) => {
    installBackendStandIn({ commands: { list_native_stt_locales: answer } });
    expect(await listNativeSttLocales()).toBe(NATIVE_STT_FALLBACK_LOCALES);
  });

  it("takes the back end's list when it arrives in time", async () => {
    vi.useFakeTimers();
    installBackendStandIn({
      commands: { list_native_stt_locales: () => new Promise((r) => setTimeout(() => r(BACKEND_LIST), 2400)) },
    });
    const listed = listNativeSttLocales();
    await vi.advanceTimersByTimeAsync(2400);
    expect(await listed).toEqual(BACKEND_LIST);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('gives the built-in list after 2,500 ms without an answer', async () => {
    vi.useFakeTimers();
    installBackendStandIn({ commands: { list_native_stt_locales: () => new Promise(() => {}) } });
    let listed: readonly unknown[] | undefined;
    void listNativeSttLocales().then((l) => (listed = l));
    await vi.advanceTimersByTimeAsync(2499);
    expect(listed).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(listed).toBe(NATIVE_STT_FALLBACK_LOCALES);
  });
});

describe('attachCloudSttListeners', () => {
  function attach(listening: { on: boolean }) {
    const seen = { finals: [] as string[], errors: [] as string[], starts: 0 };
    const detach = attachCloudSttListeners({
      isListening: () => listening.on,
      onFinalQuestion: (t) => seen.finals.push(t),
      onError: (m) => seen.errors.push(m),
      onSpeechStart: () => (seen.starts += 1),
    });
    return { seen, detach };
  }

  it('passes trimmed transcripts while listening and errors at any time', async () => {
    const backend = installBackendStandIn();
    const listening = { on: true };
    const { seen } = attach(listening);
    await Promise.resolve();
    backend.emitFromBackend('speech-start', null);
    backend.emitFromBackend('cloud-transcription-final', '  Why Rust?  ');
    backend.emitFromBackend('cloud-transcription-final', '   ');
    backend.emitFromBackend('cloud-stt-error', 'quota_exceeded');
    listening.on = false;
    backend.emitFromBackend('cloud-transcription-final', 'ignored');
    backend.emitFromBackend('cloud-stt-error', null);
    expect(seen).toEqual({ finals: ['Why Rust?'], errors: ['quota_exceeded', 'Cloud STT stream error'], starts: 1 });
  });

  it('removes every listener, also those registered after the detach', async () => {
    const backend = installBackendStandIn();
    let release!: () => void;
    listenControl.hold = new Promise<void>((r) => (release = r));
    const { seen, detach } = attach({ on: true });
    detach();
    release();
    await vi.waitFor(() => expect(listenControl.removed).toBe(3));
    backend.emitFromBackend('cloud-transcription-final', 'late');
    backend.emitFromBackend('cloud-stt-error', 'late');
    expect(seen).toEqual({ finals: [], errors: [], starts: 0 });

    listenControl.hold = null;
    const second = attach({ on: true });
    await new Promise((r) => setTimeout(r, 0));
    second.detach();
    second.detach();
    expect(listenControl.removed).toBe(6);
  });
});
