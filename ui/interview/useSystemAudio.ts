/**
 * Interview mode in the overlay window: turning it on and off, the engine
 * that transcribes the interviewer, the voice-activity and manual listening
 * modes, the roads on which transcripts arrive, and the state the listen
 * panel shows. One controller per overlay window (`useSystemAudio`).
 *
 * On Linux with the default settings a start opens the back end's utterance
 * stream ("groq_only") and captures the default output's monitor; transcripts
 * then arrive as `cloud-transcription-final`. Clips (`speech-detected`) are
 * transcribed here only when the stream could not be opened, and always in
 * the manual mode.
 *
 * Every failure ends up as the panel's `error` text; interview mode stays on.
 */
import { createRef, useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { FetchAIResponse } from '../answers/answerRequest';
import { APP_NAME } from '../answers/prompts';
import { shouldProcessInterviewTranscript } from '../answers/questionFilter';
import {
  checkSystemAudioAccess,
  getAudioSampleRate,
  listen,
  manualStopContinuous,
  requestSystemAudioAccess,
  startNativeSttCapture,
  startSystemAudioCapture,
  stopSystemAudioCapture,
  updateVadConfig,
  type UnlistenFn,
  type VadConfig,
} from '../bridge';
import { getPlatform, type Platform } from '../settings/platform';
import type { ProviderSelection, ProviderTemplate } from '../settings/providers';
import type { Conversation } from '../stores/conversations';
import { ConversationAutoSave, InterviewAnswering, newInterviewConversation, type AnswerRequest } from './answering';
import {
  writeIncludeCandidateSpeech,
  writeQuickActions,
  writeSystemAudioContext,
  writeVadConfig,
} from './interviewSettings';
import { initialSystemAudioState, SystemAudioStore, type SystemAudioState } from './interviewState';
import {
  describeMicrophoneError,
  transcribeCandidateSpeechBlob,
  useCandidateSpeechBuffer,
  type CandidateSpeechBuffer,
  type FlushResult,
} from './microphone';
import { scrollViewportOf } from '../overlay/scrolling';
import { useGlobalShortcuts } from '../overlay/shortcuts';
import {
  setInterviewScreenshotDelegate,
  shouldBypassArrowScroll,
  shouldBypassGlobalKeydown,
  useWindowResize,
} from '../overlay/sizing';
import { ensureMicrophoneAccess, openMicrophonePrivacySettings } from '../permissions';
import {
  isAutoSttProvider,
  isNativeSttProvider,
  isPlatformNativeSttProvider,
  MANAGED_STT_TURBO_PROVIDER_ID,
  NATIVE_STT_LOCALE_VARIABLE,
  resolveAutoSttProvider,
  resolveNativeSttLocale,
  STT_REQUEST_TIMEOUT_MS,
  STT_REQUEST_TIMEOUT_SEC,
} from './speech';
import { formatSttError } from './sttErrors';
import { attachCloudSttListeners, fetchSTT, startCloudSttStream, stopCloudSttStream, warmSTT } from './transcription';

export const WARM_UP_INTERVAL_MS = 60_000;
export const SETUP_RECHECK_DELAY_MS = 3000;
export const PANEL_SCROLL_STEP_PX = 100;

export const SYSTEM_AUDIO_TEXTS = Object.freeze({
  nativeFallback: 'Windows Speech needs the MSIX build. Using Durar Izeri for this session.',
  emptyTranscription: 'Received empty transcription',
  speechFailed: 'Failed to process speech',
  speechListenerFailed: 'Failed to setup speech listener',
  nativeListenerFailed: 'Failed to setup native speech listener',
  nativeError: 'Native speech engine error',
  clipTimedOut: `Speech transcription timed out (${STT_REQUEST_TIMEOUT_SEC}s)`,
  permissionNotGranted: 'Permission not granted. Please try the manual steps.',
  requestAccessFailed: 'Failed to request access. Please try the manual steps below.',
  micAccessNeeded: `${APP_NAME} needs Microphone access to include what you say. Open System Settings to enable ${APP_NAME}.`,
  micSettingsOpened: `Enable microphone access for ${APP_NAME} in System Settings, then turn Include my mic back on.`,
});

export interface AudioDeviceChoice {
  id: string;
  name: string;
}

/** What interview mode takes from the window's application context. */
export interface SystemAudioEnvironment {
  selectedSttProvider: ProviderSelection;
  allSttProviders: ProviderTemplate[];
  systemPrompt: string;
  selectedAudioDevices: { input: AudioDeviceChoice; output: AudioDeviceChoice };
  stealthModeEnabled: boolean;
  setStealthModeEnabled: (enabled: boolean) => Promise<void>;
}

/** The parts that the window's hooks give and that change from render to render. */
export interface SystemAudioParts {
  microphone: CandidateSpeechBuffer;
  resizeWindow: (expanded: boolean) => unknown;
}

export interface SystemAudioControllerDeps extends SystemAudioParts {
  platform?: Platform;
  fetchAIResponse?: FetchAIResponse;
  saveConversation?: (conversation: Conversation) => Promise<unknown>;
  now?: () => number;
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return typeof failure === 'string' ? failure : String(failure);
}

function wavClipFromBase64(text: string): Blob {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: 'audio/wav' });
}

/** The chosen microphone; a stored choice may lack it. */
function inputDevice(environment: SystemAudioEnvironment): AudioDeviceChoice {
  const input = environment.selectedAudioDevices?.input;
  return { id: typeof input?.id === 'string' ? input.id : '', name: typeof input?.name === 'string' ? input.name : '' };
}

function sameSelection(a: ProviderSelection, b: ProviderSelection): boolean {
  return a.provider === b.provider && JSON.stringify(a.variables ?? {}) === JSON.stringify(b.variables ?? {});
}

/**
 * Listens to each event of `handlers` until the returned function is called.
 * A registration that completes after that is removed at once.
 */
function listenAll(handlers: Record<string, (payload: unknown) => void>, onFailure: (error: unknown) => void): () => void {
  let detached = false;
  const unlistens: UnlistenFn[] = [];
  for (const [event, handler] of Object.entries(handlers)) {
    listen<unknown>(event, (e) => {
      if (!detached) handler(e.payload);
    }).then(
      (unlisten) => (detached ? unlisten() : unlistens.push(unlisten)),
      (error: unknown) => onFailure(error),
    );
  }
  return () => {
    detached = true;
    for (const unlisten of unlistens.splice(0)) unlisten();
  };
}

// The fields whose change re-evaluates whether the panel is open and how large the overlay is.
const PANEL_FIELDS = [
  'capturing',
  'setupRequired',
  'isAIProcessing',
  'lastAIResponse',
  'error',
  'listenPanelExpanded',
] as const satisfies readonly (keyof SystemAudioState)[];

function panelWanted(s: SystemAudioState): boolean {
  return s.capturing || s.setupRequired || s.isAIProcessing || s.lastAIResponse !== '' || s.error !== '';
}

export class SystemAudioController {
  readonly store: SystemAudioStore;
  readonly answering: InterviewAnswering;
  readonly scrollAreaRef = createRef<HTMLDivElement>();
  private environment: SystemAudioEnvironment;
  private parts: SystemAudioParts;
  private readonly platform: Platform;
  private readonly autoSave: ConversationAutoSave;
  private resolvedEngine: ProviderSelection;
  private resolutionGeneration = 0;
  private streamRunning = false;
  private warmUpTimer: ReturnType<typeof setInterval> | null = null;
  private spaceStartedRecording = false;
  private attached = false;
  private detachLifetime: (() => void) | null = null;
  private detachCloud: (() => void) | null = null;
  private detachNative: (() => void) | null = null;

  constructor(environment: SystemAudioEnvironment, deps: SystemAudioControllerDeps) {
    this.environment = environment;
    this.parts = { microphone: deps.microphone, resizeWindow: deps.resizeWindow };
    this.platform = deps.platform ?? getPlatform();
    this.resolvedEngine = { ...environment.selectedSttProvider };
    this.store = new SystemAudioStore(initialSystemAudioState());
    this.autoSave = new ConversationAutoSave({ save: deps.saveConversation });
    this.answering = new InterviewAnswering({
      store: this.store,
      selectedSystemPrompt: () => this.environment.systemPrompt,
      flushCandidateSpeech: () => this.flushCandidateSpeech(),
      expandListenPanel: () => this.expandListenPanel(),
      fetchAIResponse: deps.fetchAIResponse,
      now: deps.now,
    });

    this.store.addReaction((previous, next) => {
      const patch: Partial<SystemAudioState> = {};
      // A change of mode while interview mode is on switches the listening state with it.
      if (next.capturing && previous.vadConfig.enabled !== next.vadConfig.enabled) {
        patch.isContinuousMode = !next.vadConfig.enabled;
        if (!next.vadConfig.enabled) patch.isRecordingInContinuousMode = false;
      }
      if (PANEL_FIELDS.some((field) => previous[field] !== next[field])) {
        if (panelWanted(next)) patch.isPopoverOpen = true;
        else Object.assign(patch, { isPopoverOpen: false, listenPanelExpanded: true });
      }
      return patch;
    });
    this.store.addEffect((previous, next) => {
      if (PANEL_FIELDS.some((field) => previous[field] !== next[field])) {
        if (!panelWanted(next)) this.resize(false);
        else if (!next.capturing || next.listenPanelExpanded) this.resize(true);
      }
      if (previous.conversation !== next.conversation) this.autoSave.observe(next.conversation);
      if (previous.capturing !== next.capturing) {
        setInterviewScreenshotDelegate(
          next.capturing ? { isActive: () => this.store.state.capturing, submit: this.answering.submitScreenshot } : null,
        );
      }
    });
  }

  private get state(): SystemAudioState {
    return this.store.state;
  }

  private set(patch: Partial<SystemAudioState> | ((s: SystemAudioState) => Partial<SystemAudioState>)): void {
    this.store.set(patch);
  }

  private resize(expanded: boolean): void {
    try {
      void Promise.resolve(this.parts.resizeWindow(expanded)).catch((error: unknown) =>
        console.error('Failed to resize window:', error),
      );
    } catch (error) {
      console.error('Failed to resize window:', error);
    }
  }

  // ---- Life in the window -----------------------------------------------------------------

  /** Takes the microphone buffer and the resize call as last rendered. */
  setParts(parts: SystemAudioParts): void {
    this.parts = parts;
  }

  /** Takes the context's values as they are now; a new engine selection is resolved again. */
  setEnvironment(environment: SystemAudioEnvironment): void {
    const previous = this.environment;
    this.environment = environment;
    if (!sameSelection(previous.selectedSttProvider, environment.selectedSttProvider)) {
      void this.resolveEngine().catch((error: unknown) => console.error('Failed to resolve the speech engine:', error));
      this.syncEngineListeners();
    }
  }

  /** Starts listening to the back end's events; the returned function is the window's close. */
  attach(): () => void {
    this.attached = true;
    const voiceActivity = listenAll(
      {
        'speech-start': () => this.set({ isInterviewerSpeaking: true }),
        'continuous-recording-start': () => this.set({ recordingProgress: 0, isRecordingInContinuousMode: true }),
        'recording-progress': (payload) => this.set({ recordingProgress: Number(payload) || 0 }),
        'continuous-recording-stopped': () => this.set({ recordingProgress: 0, isRecordingInContinuousMode: false }),
        'audio-encoding-error': (payload) =>
          this.set({
            error: `Failed to process audio: ${String(payload)}`,
            isProcessing: false,
            isAIProcessing: false,
            isRecordingInContinuousMode: false,
          }),
        'speech-discarded': (payload) => console.info('Speech discarded:', payload),
      },
      (error) => console.error('Failed to listen to voice activity events:', error),
    );
    const clips = listenAll({ 'speech-detected': (payload) => void this.onSpeechDetected(payload) }, (error) => {
      console.error('Failed to listen to speech clips:', error);
      this.set({ error: SYSTEM_AUDIO_TEXTS.speechListenerFailed });
    });
    this.detachLifetime = () => {
      voiceActivity();
      clips();
    };
    this.syncEngineListeners();
    window.addEventListener('keydown', this.onKeyDown);
    window.addEventListener('keyup', this.onKeyUp);
    return () => this.close();
  }

  private close(): void {
    this.attached = false;
    window.removeEventListener('keydown', this.onKeyDown);
    window.removeEventListener('keyup', this.onKeyUp);
    for (const detach of [this.detachLifetime, this.detachCloud, this.detachNative]) detach?.();
    this.detachLifetime = this.detachCloud = this.detachNative = null;
    this.answering.cancelCurrent();
    stopSystemAudioCapture().catch(() => undefined);
    setInterviewScreenshotDelegate(null);
    if (this.warmUpTimer !== null) clearInterval(this.warmUpTimer);
    this.warmUpTimer = null;
    // What was answered last is stored now rather than lost with the window.
    this.autoSave.flush();
  }

  /** The stream listeners while the engine is not an on-device one; the on-device ones while it is, or for "auto". */
  private syncEngineListeners(): void {
    if (!this.attached) return;
    const onDevice = isNativeSttProvider(this.resolvedEngine.provider);
    if (!onDevice && this.detachCloud === null) {
      this.detachCloud = attachCloudSttListeners({
        isListening: () => this.state.capturing,
        onFinalQuestion: (text) => void this.onStreamTranscript(text),
        onError: (message) => this.set({ error: message, isPopoverOpen: true }),
      });
    } else if (onDevice && this.detachCloud !== null) {
      this.detachCloud();
      this.detachCloud = null;
    }
    const wantNative = onDevice || isAutoSttProvider(this.environment.selectedSttProvider.provider);
    if (wantNative && this.detachNative === null) {
      this.detachNative = listenAll(
        {
          'native-transcription-partial': (payload) => {
            if (this.state.capturing) this.set({ isInterviewerSpeaking: true, lastTranscription: String(payload ?? '') });
          },
          'native-question-final': (payload) => void this.onNativeQuestion(payload),
          'native-stt-error': (payload) =>
            this.set({ error: payload == null ? SYSTEM_AUDIO_TEXTS.nativeError : String(payload), isPopoverOpen: true }),
        },
        (error) => {
          console.error('Failed to listen to on-device speech events:', error);
          this.set({ error: SYSTEM_AUDIO_TEXTS.nativeListenerFailed });
        },
      );
    } else if (!wantNative && this.detachNative !== null) {
      this.detachNative();
      this.detachNative = null;
    }
  }

  private async resolveEngine(): Promise<ProviderSelection> {
    const generation = ++this.resolutionGeneration;
    const selected = this.environment.selectedSttProvider;
    const resolution = await resolveAutoSttProvider({
      platform: this.platform,
      locale: selected.variables?.[NATIVE_STT_LOCALE_VARIABLE],
      selectedProviderId: selected.provider,
    });
    const engine = { provider: resolution.provider, variables: resolution.variables };
    // A later resolution (a newer selection or start) wins.
    if (generation === this.resolutionGeneration) this.setResolvedEngine(engine);
    return this.resolvedEngine;
  }

  private setResolvedEngine(engine: ProviderSelection): void {
    this.resolvedEngine = engine;
    this.syncEngineListeners();
  }

  private outputDeviceId(): string | undefined {
    const output = this.environment.selectedAudioDevices?.output;
    const id = typeof output?.id === 'string' ? output.id : '';
    return id === 'default' ? undefined : id;
  }

  private startWarmUp(): void {
    void warmSTT();
    if (this.warmUpTimer !== null) clearInterval(this.warmUpTimer);
    this.warmUpTimer = setInterval(() => void warmSTT(), WARM_UP_INTERVAL_MS);
  }

  // ---- Turning interview mode on and off ------------------------------------------------

  readonly requestStartCapture = async (): Promise<void> => {
    if (!this.environment.stealthModeEnabled) {
      document.documentElement.dataset.stealthConfirm = 'open';
      this.set({ stealthOffConfirmOpen: true, isPopoverOpen: true });
      this.resize(true);
      return;
    }
    await this.startCapture();
  };

  readonly dismissStealthOffConfirm = (): void => {
    delete document.documentElement.dataset.stealthConfirm;
    this.set({ stealthOffConfirmOpen: false });
  };

  readonly continueInterviewWithoutStealth = async (): Promise<void> => {
    this.dismissStealthOffConfirm();
    await this.startCapture();
  };

  readonly startInterviewWithStealth = async (): Promise<void> => {
    this.dismissStealthOffConfirm();
    await this.environment.setStealthModeEnabled(true);
    await this.startCapture();
  };

  readonly startCapture = async (): Promise<void> => {
    try {
      this.set({ error: '' });
      if (!(await checkSystemAudioAccess())) {
        this.set({ setupRequired: true, isPopoverOpen: true });
        return;
      }
      this.set({ setupRequired: false });
      this.set({
        conversation: newInterviewConversation(),
        capturing: true,
        listenPanelExpanded: true,
        isPopoverOpen: true,
        recordingProgress: 0,
        lastCandidateSpeech: '',
      });
      if (this.state.includeMySpeech && !(await this.startCandidateMicListening())) {
        this.set({ includeMySpeech: false });
        writeIncludeCandidateSpeech(false);
      }
      const deviceId = this.outputDeviceId();
      let engine = await this.resolveEngine();
      const manual = !this.state.vadConfig.enabled;
      this.set({ isContinuousMode: manual });

      if (!manual && isPlatformNativeSttProvider(engine.provider, this.platform)) {
        await stopSystemAudioCapture();
        try {
          await startNativeSttCapture({ deviceId, localeBcp47: resolveNativeSttLocale(engine.variables) });
          return;
        } catch (error) {
          console.warn('On-device speech did not start:', error);
          engine = { provider: MANAGED_STT_TURBO_PROVIDER_ID, variables: {} };
          this.setResolvedEngine(engine);
          this.set({ error: SYSTEM_AUDIO_TEXTS.nativeFallback });
        }
      }
      if (manual) {
        this.startWarmUp();
        this.set({ isRecordingInContinuousMode: false });
        return;
      }
      await stopSystemAudioCapture();
      const sampleRate = await getAudioSampleRate();
      this.streamRunning = await startCloudSttStream(sampleRate, engine.provider);
      this.startWarmUp();
      await startSystemAudioCapture({ vadConfig: this.state.vadConfig, deviceId });
    } catch (failure) {
      this.set({ error: messageOf(failure), isPopoverOpen: true });
    }
  };

  readonly stopCapture = async (): Promise<void> => {
    try {
      this.answering.cancelCurrent();
      this.streamRunning = false;
      await stopCloudSttStream();
      await stopSystemAudioCapture();
      this.parts.microphone.stop();
      this.set({
        capturing: false,
        isProcessing: false,
        isAIProcessing: false,
        isContinuousMode: false,
        isRecordingInContinuousMode: false,
        recordingProgress: 0,
        isInterviewerSpeaking: false,
        lastCandidateSpeech: '',
        lastTranscription: '',
        lastAIResponse: '',
        error: '',
        isPopoverOpen: false,
      });
    } catch (failure) {
      this.set({ error: `Failed to stop capture: ${messageOf(failure)}` });
    }
  };

  /** The interview-mode shortcut: off when on, else on. */
  readonly toggleCapture = (): void => {
    void (this.state.capturing ? this.stopCapture() : this.requestStartCapture());
  };

  readonly handleSetup = async (): Promise<void> => {
    try {
      if (this.platform !== 'linux') await requestSystemAudioAccess();
      await new Promise((resolve) => setTimeout(resolve, SETUP_RECHECK_DELAY_MS));
      if (await checkSystemAudioAccess()) {
        this.set({ setupRequired: false });
        await this.requestStartCapture();
      } else {
        this.set({ setupRequired: true, error: SYSTEM_AUDIO_TEXTS.permissionNotGranted });
      }
    } catch (failure) {
      console.error('Failed to request system audio access:', failure);
      this.set({ setupRequired: true, error: SYSTEM_AUDIO_TEXTS.requestAccessFailed });
    }
  };

  // ---- Transcript roads -------------------------------------------------------------------

  private flushCandidateSpeech(): Promise<FlushResult> {
    const { allSttProviders, selectedSttProvider } = this.environment;
    return this.parts.microphone
      .flushTranscript((clip) => transcribeCandidateSpeechBlob(clip, { allSttProviders, selectedSttProvider }))
      .catch((error: unknown) => ({ text: '', reason: 'transcription_failed' as const, error: messageOf(error) }));
  }

  /** A transcript of the utterance stream (trimmed and not blank, while interview mode is on). */
  private async onStreamTranscript(text: string): Promise<void> {
    if (!shouldProcessInterviewTranscript(text).shouldProcess) return;
    this.set({ isInterviewerSpeaking: false, lastTranscription: text, error: '', isProcessing: true });
    try {
      const { systemPrompt, history } = this.answering.requestContext();
      let speech = '';
      if (this.state.includeMySpeech) {
        const flushed = await this.flushCandidateSpeech();
        if (flushed.text !== '') {
          speech = flushed.text;
          this.set({ lastCandidateSpeech: speech });
        }
      }
      await this.answering.handleTranscript({
        question: text,
        systemPrompt,
        history,
        candidateSpeech: speech === '' ? undefined : speech,
      });
    } catch (error) {
      console.error('Failed to answer the transcript:', error);
    } finally {
      this.set({ isProcessing: false });
    }
  }

  private transcribeClip(clip: Blob): Promise<string> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(SYSTEM_AUDIO_TEXTS.clipTimedOut)), STT_REQUEST_TIMEOUT_MS);
    });
    const transcription = fetchSTT({ selectedProvider: this.environment.selectedSttProvider, audio: clip });
    return Promise.race([transcription, timeout]).finally(() => clearTimeout(timer));
  }

  /** One utterance as a WAV clip in base64 (or the whole manual recording). */
  private async onSpeechDetected(payload: unknown): Promise<void> {
    this.set({ isInterviewerSpeaking: false });
    const state = this.state;
    const onDeviceListening = isNativeSttProvider(this.resolvedEngine.provider) && state.vadConfig.enabled;
    if (!state.capturing || this.streamRunning || onDeviceListening) return;
    try {
      const clip = wavClipFromBase64(String(payload ?? ''));
      this.set({ isProcessing: true });
      const flushing = state.includeMySpeech ? this.flushCandidateSpeech() : Promise.resolve(null);
      const transcribing = this.transcribeClip(clip).then(
        (text) => ({ text, failure: null }),
        (failure: unknown) => ({ text: '', failure: failure ?? new Error('') }),
      );
      const [transcription, flushed] = await Promise.all([transcribing, flushing]);
      if (transcription.failure !== null) {
        this.set({ error: formatSttError(transcription.failure), isPopoverOpen: true });
        return;
      }
      const transcript = transcription.text;
      if (transcript.trim() === '') {
        this.set({ error: SYSTEM_AUDIO_TEXTS.emptyTranscription });
        return;
      }
      if (!shouldProcessInterviewTranscript(transcript).shouldProcess) return;
      this.set({ lastTranscription: transcript, error: '' });
      const { systemPrompt, history } = this.answering.requestContext();
      const speech = flushed === null ? '' : this.answering.applyCandidateSpeech(flushed);
      await this.answering.handleTranscript({
        question: transcript,
        systemPrompt,
        history,
        candidateSpeech: speech === '' ? undefined : speech,
      });
    } catch (error) {
      console.error('Failed to process speech:', error);
      this.set({ error: SYSTEM_AUDIO_TEXTS.speechFailed });
    } finally {
      this.set({ isProcessing: false });
    }
  }

  private async onNativeQuestion(payload: unknown): Promise<void> {
    if (!this.state.capturing) return;
    const text = String(payload ?? '').trim();
    if (text === '' || !shouldProcessInterviewTranscript(text).shouldProcess) return;
    this.set({ isInterviewerSpeaking: false, lastTranscription: text, error: '' });
    const { systemPrompt, history } = this.answering.requestContext();
    await this.answering.handleTranscript({ question: text, systemPrompt, history });
  }

  // ---- The manual mode ---------------------------------------------------------------------

  private async stopRecordingMachinery(): Promise<void> {
    this.streamRunning = false;
    await stopCloudSttStream();
    await stopSystemAudioCapture().catch(() => undefined);
    this.set({ isRecordingInContinuousMode: false, recordingProgress: 0, isInterviewerSpeaking: false });
  }

  readonly startContinuousRecording = async (): Promise<void> => {
    if (this.state.isRecordingInContinuousMode) return;
    this.set({ recordingProgress: 0, error: '' });
    try {
      await this.stopRecordingMachinery();
      await startSystemAudioCapture({
        vadConfig: { ...this.state.vadConfig, enabled: false },
        deviceId: this.outputDeviceId(),
      });
    } catch (failure) {
      this.set({ error: `Failed to start recording: ${messageOf(failure)}` });
    }
  };

  readonly manualStopAndSend = async (): Promise<void> => {
    if (!this.state.isContinuousMode) {
      console.warn('Manual stop ignored: the manual mode is not active');
      return;
    }
    this.set({ isProcessing: true });
    try {
      await manualStopContinuous();
    } catch (failure) {
      this.set({ error: `Failed to manually stop: ${messageOf(failure)}`, isProcessing: false });
    }
  };

  readonly ignoreContinuousRecording = async (): Promise<void> => {
    if (!this.state.isContinuousMode || !this.state.isRecordingInContinuousMode) return;
    try {
      await stopSystemAudioCapture();
      this.set({ recordingProgress: 0, isProcessing: false, isRecordingInContinuousMode: false });
    } catch (failure) {
      this.set({ error: `Failed to ignore recording: ${messageOf(failure)}` });
    }
  };

  readonly switchRecordingMode = async (enabled: boolean): Promise<void> => {
    const current = this.state.vadConfig;
    if (current.enabled === enabled) return;
    const config = { ...current, enabled };
    this.updateVadConfiguration(config);
    if (!this.state.capturing) return;
    try {
      let engine = await this.resolveEngine();
      await this.stopRecordingMachinery();
      if (!enabled) {
        this.set({ isContinuousMode: true, isRecordingInContinuousMode: false });
        return;
      }
      this.set({ isContinuousMode: false, isInterviewerSpeaking: false });
      const deviceId = this.outputDeviceId();
      if (isPlatformNativeSttProvider(engine.provider, this.platform)) {
        try {
          await startNativeSttCapture({ deviceId, localeBcp47: resolveNativeSttLocale(engine.variables) });
          return;
        } catch (error) {
          console.warn('On-device speech did not start:', error);
          engine = { provider: MANAGED_STT_TURBO_PROVIDER_ID, variables: {} };
          this.setResolvedEngine(engine);
          this.set({ error: SYSTEM_AUDIO_TEXTS.nativeFallback });
        }
      }
      const sampleRate = await getAudioSampleRate();
      this.streamRunning = await startCloudSttStream(sampleRate, engine.provider);
      await startSystemAudioCapture({ vadConfig: config, deviceId });
    } catch (failure) {
      this.set({ error: `Failed to switch mode: ${messageOf(failure)}` });
    }
  };

  readonly updateVadConfiguration = (config: VadConfig): void => {
    this.set({ vadConfig: config });
    writeVadConfig(config);
    updateVadConfig({ config }).catch((error: unknown) => console.error('Failed to update VAD config:', error));
  };

  // ---- Keys -----------------------------------------------------------------------------------

  private scrollPanel(delta: number): void {
    scrollViewportOf(this.scrollAreaRef.current)?.scrollBy({ top: delta, behavior: 'smooth' });
  }

  private readonly onKeyDown = (event: KeyboardEvent): void => {
    const state = this.state;
    if (state.isPopoverOpen && !shouldBypassArrowScroll(event)) {
      event.preventDefault();
      this.scrollPanel(event.key === 'ArrowDown' ? PANEL_SCROLL_STEP_PX : -PANEL_SCROLL_STEP_PX);
      return;
    }
    if (!state.capturing || !state.isContinuousMode || state.isProcessing || state.isAIProcessing) return;
    if (shouldBypassGlobalKeydown(event)) return;
    const recording = state.isRecordingInContinuousMode;
    if (event.key === 'Enter' && !event.shiftKey && !event.metaKey && !event.ctrlKey) {
      event.preventDefault();
      void (recording ? this.manualStopAndSend() : this.startContinuousRecording());
    } else if (event.key === 'Escape' && recording) {
      event.preventDefault();
      this.spaceStartedRecording = false;
      void this.ignoreContinuousRecording();
    } else if (event.key === ' ' && !event.metaKey && !event.ctrlKey) {
      event.preventDefault();
      if (event.repeat || recording) return;
      this.spaceStartedRecording = true;
      void this.startContinuousRecording();
    }
  };

  private readonly onKeyUp = (event: KeyboardEvent): void => {
    const state = this.state;
    if (event.key !== ' ' || !state.capturing || !state.isContinuousMode || shouldBypassGlobalKeydown(event)) return;
    event.preventDefault();
    if (!this.spaceStartedRecording) return;
    this.spaceStartedRecording = false;
    // Released before the back end reported the start: the recording runs on until Enter, Escape or its limit.
    if (state.isRecordingInContinuousMode) void this.manualStopAndSend();
  };

  // ---- The candidate's microphone ---------------------------------------------------------

  private async startCandidateMicListening(): Promise<boolean> {
    this.set({ micPermissionRequesting: true, micPermissionBlocked: false });
    try {
      const { id, name } = inputDevice(this.environment);
      if (!(await ensureMicrophoneAccess({ deviceId: id, deviceName: name, openSettingsIfDenied: false }))) {
        this.set({ micPermissionBlocked: true, error: SYSTEM_AUDIO_TEXTS.micAccessNeeded });
        return false;
      }
      await this.parts.microphone.startListening(true);
      this.set({ micPermissionBlocked: false, error: '' });
      return true;
    } catch (failure) {
      this.set({ micPermissionBlocked: true, error: describeMicrophoneError(failure) });
      return false;
    } finally {
      this.set({ micPermissionRequesting: false });
    }
  }

  readonly setIncludeMySpeech = async (include: boolean): Promise<void> => {
    this.set({ includeMySpeech: include });
    writeIncludeCandidateSpeech(include);
    if (!this.state.capturing) {
      if (!include) this.parts.microphone.stop();
      return;
    }
    if (include) {
      if (!(await this.startCandidateMicListening())) {
        this.set({ includeMySpeech: false });
        writeIncludeCandidateSpeech(false);
      }
      return;
    }
    this.parts.microphone.stop();
    this.set({ lastCandidateSpeech: '', candidateSpeechNotice: '', micPermissionBlocked: false });
  };

  readonly handleOpenMicSettings = async (): Promise<void> => {
    this.set({ micPermissionRequesting: true });
    try {
      await openMicrophonePrivacySettings();
      this.set({ error: SYSTEM_AUDIO_TEXTS.micSettingsOpened });
    } catch (error) {
      console.error('Failed to open microphone settings:', error);
    } finally {
      this.set({ micPermissionRequesting: false });
    }
  };

  // ---- Settings and panel state -----------------------------------------------------------

  readonly setUseSystemPrompt = (useSystemPrompt: boolean): void => {
    this.set({ useSystemPrompt });
    writeSystemAudioContext({ useSystemPrompt, contextContent: this.state.contextContent });
  };

  readonly setContextContent = (contextContent: string): void => {
    this.set({ contextContent });
    writeSystemAudioContext({ useSystemPrompt: this.state.useSystemPrompt, contextContent });
  };

  readonly addQuickAction = (text: string): void => {
    const actions = this.state.quickActions;
    if (text.trim() === '' || actions.includes(text)) return;
    const next = [...actions, text];
    this.set({ quickActions: next });
    writeQuickActions(next);
  };

  readonly removeQuickAction = (text: string): void => {
    const next = this.state.quickActions.filter((action) => action !== text);
    this.set({ quickActions: next });
    writeQuickActions(next);
  };

  readonly setIsManagingQuickActions = (isManagingQuickActions: boolean): void => this.set({ isManagingQuickActions });

  readonly setShowQuickActions = (showQuickActions: boolean): void => this.set({ showQuickActions });

  readonly setIsPopoverOpen = (isPopoverOpen: boolean): void => this.set({ isPopoverOpen });

  readonly collapseListenPanel = (): void => {
    this.set({ listenPanelExpanded: false });
    this.resize(false);
  };

  readonly expandListenPanel = (): void => {
    this.set({ listenPanelExpanded: true });
    this.resize(true);
  };

  readonly setError = (error: string): void => this.set({ error });

  readonly setConversation = (conversation: Conversation | ((current: Conversation) => Conversation)): void =>
    this.set((s) => ({ conversation: typeof conversation === 'function' ? conversation(s.conversation) : conversation }));

  readonly setAttachedScreenshot = (attachedScreenshot: string | null): void => this.set({ attachedScreenshot });

  readonly setAttachedScreenshotLabel = (attachedScreenshotLabel: string): void => this.set({ attachedScreenshotLabel });

  readonly processWithAI = (request: AnswerRequest): Promise<void> => this.answering.processWithAI(request);

  readonly handleQuickActionClick = (text: string): Promise<void> => this.answering.handleQuickActionClick(text);

  readonly startNewConversation = (): void => this.answering.startNewConversation();

  /** Everything the panels call. */
  operations() {
    return {
      requestStartCapture: this.requestStartCapture,
      startCapture: this.startCapture,
      dismissStealthOffConfirm: this.dismissStealthOffConfirm,
      continueInterviewWithoutStealth: this.continueInterviewWithoutStealth,
      startInterviewWithStealth: this.startInterviewWithStealth,
      stopCapture: this.stopCapture,
      handleSetup: this.handleSetup,
      startContinuousRecording: this.startContinuousRecording,
      manualStopAndSend: this.manualStopAndSend,
      ignoreContinuousRecording: this.ignoreContinuousRecording,
      switchRecordingMode: this.switchRecordingMode,
      updateVadConfiguration: this.updateVadConfiguration,
      setUseSystemPrompt: this.setUseSystemPrompt,
      setContextContent: this.setContextContent,
      addQuickAction: this.addQuickAction,
      removeQuickAction: this.removeQuickAction,
      setIsManagingQuickActions: this.setIsManagingQuickActions,
      setShowQuickActions: this.setShowQuickActions,
      setIsPopoverOpen: this.setIsPopoverOpen,
      collapseListenPanel: this.collapseListenPanel,
      expandListenPanel: this.expandListenPanel,
      setError: this.setError,
      setIncludeMySpeech: this.setIncludeMySpeech,
      handleOpenMicSettings: this.handleOpenMicSettings,
      processWithAI: this.processWithAI,
      handleQuickActionClick: this.handleQuickActionClick,
      startNewConversation: this.startNewConversation,
      setConversation: this.setConversation,
      setAttachedScreenshot: this.setAttachedScreenshot,
      setAttachedScreenshotLabel: this.setAttachedScreenshotLabel,
    };
  }
}

export type SystemAudioOperations = ReturnType<SystemAudioController['operations']>;

export type SystemAudio = SystemAudioState &
  SystemAudioOperations & {
    candidateSpeechRecordingSeconds: number;
    isCandidateMicListening: boolean;
    scrollAreaRef: SystemAudioController['scrollAreaRef'];
    resizeWindow: (expanded: boolean) => unknown;
  };

/** Interview mode for the overlay window: its state and operations. */
export function useSystemAudio(environment: SystemAudioEnvironment): SystemAudio {
  const { resizeWindow } = useWindowResize();
  return useSystemAudioSizedBy(environment, resizeWindow);
}

/**
 * Interview mode with the given window sizing, for a page that shows no
 * panel and so has nothing to size the overlay for.
 */
export function useSystemAudioSizedBy(
  environment: SystemAudioEnvironment,
  resizeWindow: (expanded: boolean) => unknown,
): SystemAudio {
  const { id: inputId, name: inputName } = inputDevice(environment);
  const microphone = useCandidateSpeechBuffer(inputId, inputName);
  const { registerSystemAudioCallback } = useGlobalShortcuts();

  const [controller] = useState(() => new SystemAudioController(environment, { microphone, resizeWindow }));
  useLayoutEffect(() => controller.setParts({ microphone, resizeWindow }), [controller, microphone, resizeWindow]);
  useLayoutEffect(() => controller.setEnvironment(environment), [controller, environment]);
  useEffect(() => controller.attach(), [controller]);
  useEffect(() => {
    registerSystemAudioCallback(controller.toggleCapture);
  }, [controller, registerSystemAudioCallback]);

  const state = useSyncExternalStore(controller.store.subscribe, controller.store.getSnapshot);
  const operations = useMemo(() => controller.operations(), [controller]);
  return useMemo(
    () => ({
      ...state,
      ...operations,
      candidateSpeechRecordingSeconds: microphone.recordingSeconds,
      isCandidateMicListening: microphone.isListening,
      scrollAreaRef: controller.scrollAreaRef,
      resizeWindow,
    }),
    [state, operations, microphone.recordingSeconds, microphone.isListening, controller, resizeWindow],
  );
}
