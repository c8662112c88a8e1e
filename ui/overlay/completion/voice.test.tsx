import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { STT_ERROR_QUOTA } from '../../interview/sttErrors';
import { installBackendStandIn } from '../../testing/backend';
import { Audio, type AudioProps } from './Audio';
import type { CompletionState } from './types';

// The detector runs a neural network on the microphone in an audio worklet,
// none of which exists in jsdom: a stand-in with the library's hook shape
// reports what it was given and lets a test drive it.
const detector = vi.hoisted(() => ({
  options: null as null | Record<string, unknown>,
  created: 0,
  start: vi.fn(async () => undefined),
  pause: vi.fn(async () => undefined),
  loading: false,
  errored: false as string | false,
  setListening: (_: boolean) => {},
  setSpeaking: (_: boolean) => {},
}));

vi.mock('@ricky0123/vad-react', async () => {
  const { useCallback, useRef, useState } = await import('react');
  return {
    useMicVAD(options: Record<string, unknown>) {
      const first = useRef(true);
      if (first.current) {
        first.current = false;
        detector.created += 1;
      }
      detector.options = options;
      const [listening, setListening] = useState(false);
      const [userSpeaking, setSpeaking] = useState(false);
      detector.setListening = setListening;
      detector.setSpeaking = setSpeaking;
      const start = useCallback(async () => {
        await detector.start();
        setListening(true);
      }, []);
      const pause = useCallback(async () => {
        await detector.pause();
        setListening(false);
      }, []);
      return { listening, userSpeaking, loading: detector.loading, errored: detector.errored, start, pause };
    },
  };
});

interface Harness {
  props: AudioProps;
  state: CompletionState;
  submit: ReturnType<typeof vi.fn>;
  setEnableVAD: ReturnType<typeof vi.fn>;
  setMicOpen: ReturnType<typeof vi.fn>;
  rerender: (changes: Partial<AudioProps>) => void;
}

function renderAudio(changes: Partial<AudioProps> = {}): Harness {
  const harness = {
    state: { error: null } as CompletionState,
    submit: vi.fn(),
    setEnableVAD: vi.fn(),
    setMicOpen: vi.fn(),
  } as unknown as Harness;
  const props: AudioProps = {
    micOpen: false,
    enableVAD: false,
    halvoreApiEnabled: true,
    selectedSttProvider: { provider: '', variables: {} },
    microphone: { id: 'default', name: 'Default' },
    submit: harness.submit,
    setEnableVAD: harness.setEnableVAD,
    setMicOpen: harness.setMicOpen,
    setState: (update) => {
      harness.state = update(harness.state);
    },
    ...changes,
  };
  const view = render(<Audio {...props} />);
  harness.props = props;
  harness.rerender = (more) => {
    harness.props = { ...harness.props, ...more };
    view.rerender(<Audio {...harness.props} />);
  };
  return harness;
}

/** Voice input on, the detector loaded (its module arrives lazily). */
async function listeningAudio(changes: Partial<AudioProps> = {}) {
  const harness = renderAudio({ enableVAD: true, ...changes });
  await waitFor(() => expect(detector.options).not.toBeNull());
  await waitFor(() =>
    expect(screen.getByRole('button', { name: 'Voice input' })).toHaveAttribute('data-listening', 'true'),
  );
  return harness;
}

async function speak(samples = new Float32Array([0, 0.25, -0.25, 0])) {
  const onSpeechEnd = detector.options!.onSpeechEnd as (audio: Float32Array) => Promise<void>;
  await act(async () => onSpeechEnd(samples));
}

let media: { getUserMedia: ReturnType<typeof vi.fn>; enumerateDevices: ReturnType<typeof vi.fn> };

beforeEach(() => {
  detector.options = null;
  detector.created = 0;
  detector.loading = false;
  detector.errored = false;
  detector.start.mockReset().mockResolvedValue(undefined);
  detector.pause.mockReset().mockResolvedValue(undefined);
  media = {
    getUserMedia: vi.fn(async () => ({ getTracks: () => [] })),
    enumerateDevices: vi.fn(async () => [
      { kind: 'audioinput', label: 'USB Audio Analog Stereo', deviceId: 'webview-usb', groupId: '' },
    ]),
  };
  Object.defineProperty(navigator, 'mediaDevices', { value: media, configurable: true });
});

afterEach(() => {
  vi.restoreAllMocks();
  Reflect.deleteProperty(navigator, 'mediaDevices');
});

describe('Audio', () => {
  it.each([
    ['the service on', true, ''],
    ['a speech provider chosen', false, 'halvore-cloud'],
  ])('with %s and voice input off offers to start it', (_, halvoreApiEnabled, provider) => {
    const { setEnableVAD } = renderAudio({ halvoreApiEnabled, selectedSttProvider: { provider, variables: {} } });
    const button = screen.getByRole('button', { name: 'Voice input' });
    expect(button).toHaveAttribute('title', 'Start voice input');
    fireEvent.click(button);
    expect(setEnableVAD).toHaveBeenCalledWith(true);
    expect(detector.options).toBeNull();
  });

  it('without the service or a provider asks for a speech provider', () => {
    const { setMicOpen, rerender, setEnableVAD } = renderAudio({ halvoreApiEnabled: false, enableVAD: true });
    const button = screen.getByRole('button', { name: 'Voice input' });
    expect(button).toHaveAttribute('title', 'Configure speech provider to enable voice input');
    fireEvent.click(button);
    expect(setMicOpen).toHaveBeenCalledWith(true);
    expect(setEnableVAD).not.toHaveBeenCalled();
    rerender({ micOpen: true });
    expect(screen.getByText('Speech Provider Configuration Required')).toBeInTheDocument();
    expect(screen.getByText('PROVIDER IS MISSING')).toBeInTheDocument();
    expect(
      screen.getByText('Please go to settings and configure your speech provider to enable voice input.'),
    ).toBeInTheDocument();
    expect(detector.options).toBeNull();
  });
});

describe('voice input', () => {
  it('configures the detector: not started on load, threshold 0.6, our own asset files', async () => {
    await listeningAudio();
    expect(detector.options).toMatchObject({
      startOnLoad: false,
      userSpeakingThreshold: 0.6,
      baseAssetPath: '/vad/',
      onnxWASMBasePath: '/vad/',
    });
    expect(detector.start).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the default microphone', { id: 'default', name: 'Default' }, { audio: true }],
    [
      'a chosen microphone, matched by name',
      { id: 'alsa_input.usb', name: 'USB Audio' },
      { audio: { deviceId: { ideal: 'webview-usb' } } },
    ],
  ])('opens %s', async (_, microphone, constraints) => {
    await listeningAudio({ microphone });
    const getStream = detector.options!.getStream as () => Promise<MediaStream>;
    await getStream();
    expect(media.getUserMedia).toHaveBeenLastCalledWith(constraints);
    const resumeStream = detector.options!.resumeStream as () => Promise<MediaStream>;
    await resumeStream();
    expect(media.getUserMedia).toHaveBeenLastCalledWith(constraints);
  });

  it('transcribes an utterance as a 16 kHz WAV and asks it as the question', async () => {
    const backend = installBackendStandIn({ state: { transcription: 'What is a closure?' } });
    const { submit } = await listeningAudio({ selectedSttProvider: { provider: 'halvore-cloud-turbo', variables: {} } });
    await speak();
    expect(submit).toHaveBeenCalledWith('What is a closure?');
    const [call] = backend.callsOf('stt_transcribe_via_backend');
    expect(call!.sttMode).toBe('groq_only');
    const wav = Uint8Array.from(atob(String(call!.audioBase64)), (c) => c.charCodeAt(0));
    const view = new DataView(wav.buffer);
    expect([view.getUint32(24, true), view.getUint16(22, true), wav.byteLength]).toEqual([16000, 1, 44 + 4 * 2]);
  });

  it('asks nothing for a blank transcription', async () => {
    installBackendStandIn({ state: { transcription: '   ' } });
    const harness = await listeningAudio();
    await speak();
    expect(harness.submit).not.toHaveBeenCalled();
    expect(harness.state.error).toBeNull();
  });

  it('shows a failed transcription as the question’s error and keeps listening', async () => {
    const backend = installBackendStandIn();
    backend.handle('stt_transcribe_via_backend', () => {
      throw 'Server error (402): quota_exceeded';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const harness = await listeningAudio();
    await speak();
    expect(harness.submit).not.toHaveBeenCalled();
    expect(harness.state.error).toBe(STT_ERROR_QUOTA);
    expect(error.mock.calls[0]![0]).toBe('Failed to transcribe audio:');
    expect(screen.getByRole('button', { name: 'Voice input' })).toHaveAttribute('data-listening', 'true');
    expect(harness.setEnableVAD).not.toHaveBeenCalled();
  });

  it('shows a spinner while transcribing, a pulsing muted microphone while listening', async () => {
    const backend = installBackendStandIn();
    let answer: (value: unknown) => void = () => {};
    backend.handle('stt_transcribe_via_backend', () => new Promise((resolve) => (answer = resolve)));
    await listeningAudio();
    const button = screen.getByRole('button', { name: 'Voice input' });
    expect(button).toHaveAttribute('title', 'Stop voice input');
    expect(button.querySelector('.hv-completion-mic__pulse')).not.toBeNull();
    const onSpeechEnd = detector.options!.onSpeechEnd as (audio: Float32Array) => Promise<void>;
    let pending: Promise<void> = Promise.resolve();
    act(() => {
      pending = onSpeechEnd(new Float32Array(4));
    });
    await waitFor(() => expect(button.querySelector('.hv-spinner')).not.toBeNull());
    // The clip is read before it is sent; answer once it has reached the service.
    await waitFor(() => expect(backend.callsOf('stt_transcribe_via_backend')).toHaveLength(1));
    await act(async () => {
      answer({ success: true, transcription: 'Hello' });
      await pending;
    });
    expect(button.querySelector('.hv-spinner')).toBeNull();
    act(() => detector.setSpeaking(true));
    expect(button.querySelector('.hv-spinner')).not.toBeNull();
  });

  it('a click while listening pauses the detector and turns voice input off', async () => {
    const { setEnableVAD } = await listeningAudio();
    fireEvent.click(screen.getByRole('button', { name: 'Voice input' }));
    expect(detector.pause).toHaveBeenCalledTimes(1);
    expect(setEnableVAD).toHaveBeenCalledWith(false);
  });

  it('a fresh detector for another microphone', async () => {
    const harness = await listeningAudio();
    harness.rerender({ microphone: { id: 'alsa_input.usb', name: 'USB Audio' } });
    await waitFor(() => expect(detector.created).toBe(2));
  });

  it.each([
    [
      'cannot open the microphone',
      () => detector.start.mockRejectedValue(new Error('NotAllowedError')),
      'Failed to start voice input:',
    ],
    ['cannot load its model', () => (detector.errored = 'no model'), 'Failed to load voice input:'],
  ])('turns voice input off when the detector %s, so the next click starts afresh', async (_, fail, log) => {
    fail();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { setEnableVAD } = renderAudio({ enableVAD: true });
    await waitFor(() => expect(setEnableVAD).toHaveBeenCalledWith(false));
    expect(error.mock.calls[0]![0]).toBe(log);
  });
});
