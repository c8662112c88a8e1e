import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getConversationById } from '../stores/conversations';
import { installBackendStandIn, type BackendState } from '../testing/backend';
import type { CandidateSpeechBuffer } from './microphone';
import { getInterviewScreenshotDelegate } from '../overlay/sizing';
import { DEFAULT_VAD_CONFIG } from './speech';
import { STT_ERROR_SLOW } from './sttErrors';
import { SystemAudioController, SYSTEM_AUDIO_TEXTS, useSystemAudio, type SystemAudioEnvironment } from './useSystemAudio';

const QUESTION = 'Tell me about a time you disagreed with your manager';
const AUDIO_COMMANDS = new Set([
  'check_system_audio_access',
  'stop_system_audio_capture',
  'get_audio_sample_rate',
  'start_cloud_stt_stream',
  'stop_cloud_stt_stream',
  'stt_warm_via_backend',
  'start_system_audio_capture',
  'start_native_stt_capture',
  'manual_stop_continuous',
  'stt_transcribe_via_backend',
]);
// A WAV clip's bytes do not matter to the stand-in; any base64 will do.
const CLIP = btoa('RIFF....WAVEfmt ');

const cleanups: (() => void)[] = [];
afterEach(async () => {
  vi.useRealTimers();
  // Closing stores what is waiting to be stored; that ends before the bridge goes.
  for (const cleanup of cleanups.splice(0)) cleanup();
  await new Promise((resolve) => setTimeout(resolve, 20));
  vi.restoreAllMocks();
  delete document.documentElement.dataset.stealthConfirm;
});

function environment(change: Partial<SystemAudioEnvironment> = {}): SystemAudioEnvironment {
  return {
    selectedSttProvider: { provider: 'auto', variables: {} },
    allSttProviders: [],
    systemPrompt: 'Selected prompt',
    selectedAudioDevices: { input: { id: 'mic', name: 'Mic' }, output: { id: 'default', name: 'Default' } },
    stealthModeEnabled: true,
    setStealthModeEnabled: vi.fn(async () => undefined),
    ...change,
  };
}

function fakeMicrophone(change: Partial<CandidateSpeechBuffer> = {}): CandidateSpeechBuffer {
  return {
    isListening: false,
    recordingSeconds: 0,
    startListening: vi.fn(async () => undefined),
    flushTranscript: vi.fn(async () => ({ text: '', reason: 'no_recording' as const })),
    stop: vi.fn(),
    ...change,
  };
}

/** The webview's media capture: a microphone that opens, or fails with `failure`. */
function installMicrophone(failure?: unknown) {
  const stream = { getTracks: () => [{ stop: () => undefined }] };
  const media = {
    getUserMedia: vi.fn(async () => (failure === undefined ? stream : Promise.reject(failure))),
    enumerateDevices: vi.fn(async () => []),
  };
  Object.defineProperty(navigator, 'mediaDevices', { value: media, configurable: true });
  cleanups.push(() => Reflect.deleteProperty(navigator, 'mediaDevices'));
  return media;
}

function setup(
  options: {
    env?: Partial<SystemAudioEnvironment>;
    backend?: Partial<BackendState>;
    stored?: Record<string, string>;
    microphone?: Partial<CandidateSpeechBuffer>;
  } = {},
) {
  for (const [key, value] of Object.entries(options.stored ?? {})) localStorage.setItem(key, value);
  const backend = installBackendStandIn({ state: { transcription: QUESTION, ...options.backend } });
  const microphone = fakeMicrophone(options.microphone);
  const resizeWindow = vi.fn();
  const env = environment(options.env);
  const controller = new SystemAudioController(env, { microphone, resizeWindow, platform: 'linux' });
  cleanups.push(controller.attach());
  const audioCalls = () => backend.calls.filter((c) => AUDIO_COMMANDS.has(c.cmd)).map((c) => c.cmd);
  const state = () => controller.store.state;
  const emit = (event: string, payload?: unknown) => act(() => backend.emitFromBackend(event, payload));
  return { backend, controller, microphone, resizeWindow, env, audioCalls, state, emit };
}

async function started(options: Parameters<typeof setup>[0] = {}) {
  const t = setup(options);
  await t.controller.startCapture();
  t.backend.calls.length = 0;
  return t;
}

describe('turning interview mode on and off', () => {
  it('starts on Linux in the documented order, with the turbo stream and the default output', async () => {
    const { controller, backend, audioCalls, state, resizeWindow } = setup();
    await controller.startCapture();
    expect(audioCalls()).toEqual([
      'check_system_audio_access',
      'stop_system_audio_capture',
      'get_audio_sample_rate',
      'start_cloud_stt_stream',
      'stt_warm_via_backend',
      'start_system_audio_capture',
    ]);
    expect(backend.callsOf('start_cloud_stt_stream')).toEqual([{ sampleRate: 44100, sttMode: 'groq_only' }]);
    expect(backend.callsOf('start_system_audio_capture')).toEqual([{ vadConfig: { ...DEFAULT_VAD_CONFIG } }]);
    expect(state()).toMatchObject({ capturing: true, isPopoverOpen: true, listenPanelExpanded: true, error: '' });
    expect(state().conversation).toMatchObject({ title: '', messages: [], createdAt: 0, updatedAt: 0 });
    expect(state().conversation.id).toMatch(/^sysaudio_conv_\d+_[a-z0-9]{0,9}$/);
    expect(resizeWindow).toHaveBeenLastCalledWith(true);
    expect(getInterviewScreenshotDelegate()?.isActive()).toBe(true);
  });

  it.each([
    ['', { deviceId: '' }],
    ['alsa_output.usb', { deviceId: 'alsa_output.usb' }],
  ])('passes the output device %j on', async (id, expected) => {
    const { controller, backend } = setup({
      env: { selectedAudioDevices: { input: { id: '', name: '' }, output: { id, name: 'x' } } },
    });
    await controller.startCapture();
    expect(backend.callsOf('start_system_audio_capture')[0]).toMatchObject(expected);
  });

  it('a start while on begins a new conversation and starts the capture again', async () => {
    const { controller, state, audioCalls } = await started();
    const first = state().conversation.id;
    await new Promise((resolve) => setTimeout(resolve, 2));
    await controller.startCapture();
    expect(state().conversation.id).not.toBe(first);
    expect(audioCalls()).toContain('start_system_audio_capture');
  });

  it('with stealth off, asks first and invokes nothing until answered', async () => {
    const { controller, backend, state, resizeWindow } = setup({ env: { stealthModeEnabled: false } });
    await controller.requestStartCapture();
    expect(backend.calls).toEqual([]);
    expect(document.documentElement.dataset.stealthConfirm).toBe('open');
    expect(state()).toMatchObject({ stealthOffConfirmOpen: true, isPopoverOpen: true, capturing: false });
    expect(resizeWindow).toHaveBeenCalledWith(true);

    controller.dismissStealthOffConfirm();
    expect(document.documentElement.dataset.stealthConfirm).toBeUndefined();
    expect(state()).toMatchObject({ stealthOffConfirmOpen: false, capturing: false });
    expect(backend.calls).toEqual([]);
  });

  it.each([
    ['continue without stealth', 'continueInterviewWithoutStealth', false],
    ['start with stealth', 'startInterviewWithStealth', true],
  ] as const)('%s starts interview mode', async (_, answer, stealthTurnedOn) => {
    const { controller, env, state } = setup({ env: { stealthModeEnabled: false } });
    await controller.requestStartCapture();
    await controller[answer]();
    expect(state()).toMatchObject({ capturing: true, stealthOffConfirmOpen: false });
    expect(document.documentElement.dataset.stealthConfirm).toBeUndefined();
    expect(env.setStealthModeEnabled).toHaveBeenCalledTimes(stealthTurnedOn ? 1 : 0);
  });

  it('stops: cancels the answer, closes the stream and capture, resets the panel and keeps the conversation', async () => {
    const { controller, backend, state, microphone, resizeWindow } = await started();
    backend.handle('chat_stream_via_backend', () => new Promise(() => {}));
    await act(() => backend.emitFromBackend('cloud-transcription-final', QUESTION));
    await vi.waitFor(() => expect(backend.callsOf('chat_stream_via_backend')).toHaveLength(1));
    const conversation = state().conversation;
    await controller.stopCapture();
    expect(backend.callsOf('cancel_chat_stream')).toHaveLength(1);
    expect(backend.calls.map((c) => c.cmd)).toEqual(
      expect.arrayContaining(['stop_cloud_stt_stream', 'stop_system_audio_capture']),
    );
    expect(microphone.stop).toHaveBeenCalled();
    expect(state()).toMatchObject({
      capturing: false,
      isProcessing: false,
      isAIProcessing: false,
      lastTranscription: '',
      lastAIResponse: '',
      error: '',
      isPopoverOpen: false,
      listenPanelExpanded: true,
    });
    expect(state().conversation).toBe(conversation);
    expect(resizeWindow).toHaveBeenLastCalledWith(false);
    expect(getInterviewScreenshotDelegate()).toBeNull();
  });

  it('failures leave interview mode on with the failure shown', async () => {
    const { controller, backend, state } = setup();
    backend.handle('start_system_audio_capture', () => {
      throw 'Failed to open audio device: Connection refused';
    });
    await controller.startCapture();
    expect(state()).toMatchObject({
      capturing: true,
      isPopoverOpen: true,
      error: 'Failed to open audio device: Connection refused',
    });

    backend.handle('stop_system_audio_capture', () => {
      throw 'busy';
    });
    await controller.stopCapture();
    expect(state()).toMatchObject({ capturing: true, error: 'Failed to stop capture: busy' });
  });

  it('without system-audio access shows the setup; a retry 3 s later starts once access is there', async () => {
    vi.useFakeTimers();
    const { controller, backend, state, audioCalls } = setup();
    backend.handle('check_system_audio_access', () => false);
    await controller.startCapture();
    expect(state()).toMatchObject({ setupRequired: true, isPopoverOpen: true, capturing: false });
    expect(audioCalls()).toEqual(['check_system_audio_access']);

    const denied = controller.handleSetup();
    await vi.advanceTimersByTimeAsync(3000);
    await denied;
    expect(state()).toMatchObject({ setupRequired: true, error: SYSTEM_AUDIO_TEXTS.permissionNotGranted });

    backend.handle('check_system_audio_access', () => true);
    const granted = controller.handleSetup();
    await vi.advanceTimersByTimeAsync(2999);
    expect(state().capturing).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await granted;
    expect(state()).toMatchObject({ setupRequired: false, capturing: true });
  });

  it('keeps warming the speech service every 60 s after a stop, with one timer across starts', async () => {
    vi.useFakeTimers();
    const { controller, backend } = setup();
    await controller.startCapture();
    await controller.startCapture();
    await controller.stopCapture();
    const warmed = () => backend.callsOf('stt_warm_via_backend').length;
    expect(warmed()).toBe(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(warmed()).toBe(3);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(warmed()).toBe(4);
  });

  it('a stored voice-activity record missing a field still starts, the field taking its default', async () => {
    const { controller, backend, state } = setup({
      stored: { vad_config: JSON.stringify({ enabled: true, sensitivity_rms: 0.02, hop_size: 'big' }) },
    });
    await controller.startCapture();
    expect(backend.callsOf('start_system_audio_capture')[0]!.vadConfig).toEqual({
      ...DEFAULT_VAD_CONFIG,
      sensitivity_rms: 0.02,
    });
    expect(state().error).toBe('');
  });

  it('the window closing cancels the answer and stops the capture', async () => {
    const { controller, backend } = await started();
    backend.handle('chat_stream_via_backend', () => new Promise(() => {}));
    await act(() => backend.emitFromBackend('cloud-transcription-final', QUESTION));
    await vi.waitFor(() => expect(backend.callsOf('chat_stream_via_backend')).toHaveLength(1));
    cleanups.pop()!();
    expect(backend.callsOf('cancel_chat_stream')).toHaveLength(1);
    expect(backend.callsOf('stop_system_audio_capture')).toHaveLength(1);
    expect(getInterviewScreenshotDelegate()).toBeNull();
    void controller;
  });
});

describe('transcript roads', () => {
  it('answers a stream transcript and stores the exchange in the conversation', async () => {
    const { backend, state, emit } = await started();
    await emit('cloud-transcription-final', `  ${QUESTION}  `);
    await vi.waitFor(() => expect(state().conversation.messages).toHaveLength(2));
    expect(state()).toMatchObject({
      lastTranscription: QUESTION,
      lastAIResponse: backend.state.chatAnswer,
      isProcessing: false,
      isAIProcessing: false,
      isInterviewerSpeaking: false,
    });
    const id = state().conversation.id;
    await vi.waitFor(async () => expect((await getConversationById(id))?.messages.length).toBe(2), { timeout: 3000 });
    expect((await getConversationById(id))!.messages.map((m) => m.content)).toEqual([QUESTION, backend.state.chatAnswer]);
  });

  it.each([
    ['a rejected transcript', true, 'ok ok ok'],
    ['a transcript while interview mode is off', false, QUESTION],
  ])('drops %s', async (_, on, text) => {
    const t = on ? await started() : setup();
    await t.emit('cloud-transcription-final', text);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(t.backend.callsOf('chat_stream_via_backend')).toEqual([]);
    expect(t.state().lastTranscription).toBe('');
  });

  it('shows stream errors even while interview mode is off', async () => {
    const { state, emit } = setup();
    await emit('cloud-stt-error', 'Transcription failed: 500');
    expect(state()).toMatchObject({ error: 'Transcription failed: 500', isPopoverOpen: true });
    await emit('cloud-stt-error', null);
    expect(state().error).toBe('Cloud STT stream error');
  });

  it('ignores clips while the stream runs', async () => {
    const { backend, emit } = await started();
    await emit('speech-detected', CLIP);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(backend.callsOf('stt_transcribe_via_backend')).toEqual([]);
  });

  it('transcribes each clip when the stream failed to open, with the selection as stored', async () => {
    const { controller, backend, state, emit } = setup();
    backend.handle('start_cloud_stt_stream', () => {
      throw 'Failed to open the transcription session';
    });
    await controller.startCapture();
    expect(state().error).toBe('');
    await emit('speech-detected', CLIP);
    await vi.waitFor(() => expect(state().conversation.messages).toHaveLength(2));
    expect(backend.callsOf('stt_transcribe_via_backend')).toEqual([{ audioBase64: CLIP, sttMode: null }]);
    expect(state()).toMatchObject({ lastTranscription: QUESTION, isProcessing: false });
  });

  it.each([
    ['a blank transcript', { success: true, transcription: '   ' }, SYSTEM_AUDIO_TEXTS.emptyTranscription],
    ['a failed transcription', { success: false, error: 'Speech transcription timed out' }, STT_ERROR_SLOW],
  ])('a clip with %s shows why', async (_, answer, text) => {
    const { controller, backend, state, emit } = setup();
    backend.handle('start_cloud_stt_stream', () => {
      throw 'no stream';
    });
    backend.handle('stt_transcribe_via_backend', () => answer);
    await controller.startCapture();
    await emit('speech-detected', CLIP);
    await vi.waitFor(() => expect(state().error).toBe(text));
    expect(state().isProcessing).toBe(false);
  });

  it('gives up on a clip after 240 s and ignores its late transcript', async () => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => {};
    const { controller, backend, state, emit } = setup();
    backend.handle('start_cloud_stt_stream', () => {
      throw 'no stream';
    });
    backend.handle('stt_transcribe_via_backend', () => new Promise((resolve) => (answer = resolve)));
    await controller.startCapture();
    await emit('speech-detected', CLIP);
    await vi.advanceTimersByTimeAsync(239_999);
    expect(state()).toMatchObject({ isProcessing: true, error: '' });
    await vi.advanceTimersByTimeAsync(1);
    expect(state()).toMatchObject({ isProcessing: false, error: STT_ERROR_SLOW });
    answer({ success: true, transcription: QUESTION });
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.callsOf('chat_stream_via_backend')).toEqual([]);
    expect(state().lastTranscription).toBe('');
  });

  it('a clip with my mic included flushes it alongside and sends what I said', async () => {
    installMicrophone();
    const flushTranscript = vi.fn(async () => ({ text: 'I pushed back on the deadline' }));
    const { controller, backend, state, emit } = setup({
      stored: { system_audio_include_candidate_speech: 'true' },
      microphone: { flushTranscript },
    });
    backend.handle('start_cloud_stt_stream', () => {
      throw 'no stream';
    });
    await controller.startCapture();
    await emit('speech-detected', CLIP);
    await vi.waitFor(() => expect(state().conversation.messages).toHaveLength(2));
    expect(flushTranscript).toHaveBeenCalledTimes(1);
    expect(state().lastCandidateSpeech).toBe('I pushed back on the deadline');
    const body = JSON.stringify(backend.callsOf('chat_stream_via_backend')[0]);
    expect(body).toContain('I pushed back on the deadline');
  });

  it.each<[string, unknown, Record<string, unknown>]>([
    ['speech-start', null, { isInterviewerSpeaking: true }],
    ['continuous-recording-start', null, { recordingProgress: 0, isRecordingInContinuousMode: true }],
    ['recording-progress', 7, { recordingProgress: 7 }],
    ['continuous-recording-stopped', null, { recordingProgress: 0, isRecordingInContinuousMode: false }],
    [
      'audio-encoding-error',
      'WAV encode error',
      {
        error: 'Failed to process audio: WAV encode error',
        isProcessing: false,
        isAIProcessing: false,
        isRecordingInContinuousMode: false,
      },
    ],
    ['speech-discarded', 'too short', { isInterviewerSpeaking: true }],
  ])('%s', async (event, payload, expected) => {
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const { controller, emit, state } = setup();
    controller.store.set({ isInterviewerSpeaking: true, recordingProgress: 3, isProcessing: true });
    await emit(event, payload);
    expect(state()).toMatchObject(expected);
  });
});

describe('the manual mode', () => {
  const MANUAL = { vad_config: JSON.stringify({ ...DEFAULT_VAD_CONFIG, enabled: false }) };
  const key = (type: 'keydown' | 'keyup', k: string, init: KeyboardEventInit = {}, target: EventTarget = window) =>
    act(() => {
      target.dispatchEvent(new KeyboardEvent(type, { key: k, bubbles: true, cancelable: true, ...init }));
    });

  it('starts warm and captures nothing until a recording', async () => {
    const { controller, audioCalls, state } = setup({ stored: MANUAL });
    await controller.startCapture();
    expect(audioCalls()).toEqual(['check_system_audio_access', 'stt_warm_via_backend']);
    expect(state()).toMatchObject({ capturing: true, isContinuousMode: true, isRecordingInContinuousMode: false });
  });

  it('Space pressed and released records and sends exactly one question', async () => {
    const { controller, backend, state, emit } = setup({ stored: MANUAL });
    backend.handle('manual_stop_continuous', () => {
      backend.emitFromBackend('speech-detected', CLIP);
      backend.emitFromBackend('continuous-recording-stopped', null);
      return null;
    });
    await controller.startCapture();
    await key('keydown', ' ');
    await key('keydown', ' ', { repeat: true });
    await vi.waitFor(() => expect(backend.callsOf('start_system_audio_capture')).toHaveLength(1));
    expect(backend.callsOf('start_system_audio_capture')[0]!.vadConfig).toMatchObject({ enabled: false });
    await emit('continuous-recording-start');
    await key('keyup', ' ');
    await vi.waitFor(() => expect(state().conversation.messages).toHaveLength(2));
    expect(backend.callsOf('manual_stop_continuous')).toHaveLength(1);
    expect(backend.callsOf('stt_transcribe_via_backend')).toHaveLength(1);
    expect(backend.callsOf('chat_stream_via_backend')).toHaveLength(1);
    expect(state()).toMatchObject({ isProcessing: false, isRecordingInContinuousMode: false });
  });

  it('Escape drops the recording and sends nothing', async () => {
    const { controller, backend, state, emit } = setup({ stored: MANUAL });
    await controller.startCapture();
    await key('keydown', 'Enter');
    await vi.waitFor(() => expect(backend.callsOf('start_system_audio_capture')).toHaveLength(1));
    await emit('continuous-recording-start');
    backend.calls.length = 0;
    await key('keydown', 'Escape');
    await vi.waitFor(() => expect(state().isRecordingInContinuousMode).toBe(false));
    expect(backend.calls.map((c) => c.cmd)).toEqual(['stop_system_audio_capture']);
  });

  it('keys do nothing while an answer streams or when they go to a text field', async () => {
    const { controller, backend } = setup({ stored: MANUAL });
    await controller.startCapture();
    const field = document.body.appendChild(document.createElement('input'));
    cleanups.push(() => field.remove());
    await key('keydown', 'Enter', {}, field);
    controller.store.set({ isAIProcessing: true });
    await key('keydown', 'Enter');
    await key('keydown', ' ');
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(backend.callsOf('start_system_audio_capture')).toEqual([]);
  });

  it('switching while off only stores the setting', async () => {
    const { controller, backend, audioCalls, state } = setup();
    await controller.switchRecordingMode(false);
    expect(JSON.parse(localStorage.getItem('vad_config')!)).toMatchObject({ enabled: false });
    expect(backend.callsOf('update_vad_config')).toEqual([{ config: { ...DEFAULT_VAD_CONFIG, enabled: false } }]);
    expect(audioCalls()).toEqual([]);
    expect(state()).toMatchObject({ isContinuousMode: false, vadConfig: { enabled: false } });
  });

  it('switching while on stops the listening and starts it again in the new mode', async () => {
    const { controller, backend, audioCalls, state } = await started();
    await controller.switchRecordingMode(false);
    expect(audioCalls()).toEqual(['stop_cloud_stt_stream', 'stop_system_audio_capture']);
    expect(state()).toMatchObject({ isContinuousMode: true, isRecordingInContinuousMode: false });
    backend.calls.length = 0;
    await controller.switchRecordingMode(true);
    expect(audioCalls()).toEqual([
      'stop_cloud_stt_stream',
      'stop_system_audio_capture',
      'get_audio_sample_rate',
      'start_cloud_stt_stream',
      'start_system_audio_capture',
    ]);
    expect(state()).toMatchObject({ isContinuousMode: false, error: '' });
  });
});

describe('stored settings and the microphone', () => {
  it('stores the answer context, the quick actions and the microphone flag', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { controller, state } = setup({ stored: { system_audio_quick_actions: '{"not":"a list"}' } });
    expect(logged).toHaveBeenCalledWith('Failed to load quick actions:', expect.any(Error));
    expect(state().quickActions).toEqual(['What should I say?', 'Follow-up questions', 'Fact-check', 'Recap']);
    controller.addQuickAction('Recap');
    controller.addQuickAction('');
    controller.addQuickAction('Shorter');
    controller.removeQuickAction('Fact-check');
    expect(JSON.parse(localStorage.getItem('system_audio_quick_actions')!)).toEqual([
      'What should I say?',
      'Follow-up questions',
      'Recap',
      'Shorter',
    ]);
    controller.setContextContent('I am a backend engineer');
    controller.setUseSystemPrompt(false);
    expect(JSON.parse(localStorage.getItem('system_audio_context')!)).toEqual({
      useSystemPrompt: false,
      contextContent: 'I am a backend engineer',
    });
    await controller.setIncludeMySpeech(true);
    expect(localStorage.getItem('system_audio_include_candidate_speech')).toBe('true');
  });

  it('a stored device choice without its devices still starts, on the default devices', async () => {
    installMicrophone();
    const { controller, backend, microphone, state } = setup({
      env: { selectedAudioDevices: {} as SystemAudioEnvironment['selectedAudioDevices'] },
      stored: { system_audio_include_candidate_speech: 'true' },
    });
    await controller.startCapture();
    expect(state()).toMatchObject({ capturing: true, includeMySpeech: true, error: '' });
    expect(microphone.startListening).toHaveBeenCalledWith(true);
    expect(backend.callsOf('start_system_audio_capture')[0]).toMatchObject({ deviceId: '' });
  });

  it.each([
    ['access to it is refused', 'probe', SYSTEM_AUDIO_TEXTS.micAccessNeeded],
    ['it fails to open for recording', 'recording', 'Microphone access is required. Allow Halvore in System Settings'],
  ])('a microphone when %s turns my mic off and says why', async (_, failing, text) => {
    const failure = new DOMException('denied', 'NotAllowedError');
    installMicrophone(failing === 'probe' ? failure : undefined);
    const { controller, state, microphone } = setup({
      stored: { system_audio_include_candidate_speech: 'true' },
      microphone: { startListening: vi.fn(async () => Promise.reject(failure)) },
    });
    await controller.startCapture();
    expect(state()).toMatchObject({
      capturing: true,
      includeMySpeech: false,
      micPermissionBlocked: true,
      micPermissionRequesting: false,
    });
    expect(state().error.startsWith(text)).toBe(true);
    expect(microphone.startListening).toHaveBeenCalledTimes(failing === 'probe' ? 0 : 1);
    expect(localStorage.getItem('system_audio_include_candidate_speech')).toBe('false');
  });
});

describe('useSystemAudio', () => {
  it('offers the state and operations, starts and stops by its shortcut, and stops the capture when the window goes', async () => {
    const backend = installBackendStandIn();
    const env = environment();
    const { result, unmount } = renderHook(() => useSystemAudio(env));
    expect(result.current).toMatchObject({ capturing: false, listenPanelExpanded: true, isCandidateMicListening: false });
    // The shortcut listeners are in place once the mount's set-up has run.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await act(() => backend.emitFromBackend('toggle-system-audio', {}));
    await vi.waitFor(() => expect(result.current.capturing).toBe(true));
    await act(() => backend.emitFromBackend('toggle-system-audio', {}));
    await vi.waitFor(() => expect(result.current.capturing).toBe(false));
    await act(() => result.current.startCapture());
    expect(result.current.capturing).toBe(true);
    act(() => result.current.collapseListenPanel());
    expect(result.current).toMatchObject({ listenPanelExpanded: false, isPopoverOpen: true });
    unmount();
    expect(backend.callsOf('stop_system_audio_capture').length).toBeGreaterThan(1);
  });
});
