/**
 * Entry points for end-to-end checks driven through WebDriver. Loaded only
 * when the page runs under browser automation, as a separate script, so an
 * ordinary start never fetches it.
 */
import { applyOverlayWindowDimensions, applyOverlayWindowSize, recenterOverlayWindow } from '../overlay/sizing';
import type { CandidateSpeechRecorder, FlushResult } from '../interview/microphone';
import type { Completion, CompletionSettings } from '../overlay/useCompletion';
import type { ScreenshotConfiguration } from '../settings/screenshot';
import * as embedding from '../knowledge/embedding';
import * as retrieval from '../knowledge/retrieval';
import * as overlayCustomization from '../settings/overlayCustomization';
import * as storage from '../settings/storage';
import * as conversations from '../stores/conversations';
import * as profiles from '../stores/profiles';
import * as systemPrompts from '../stores/systemPrompts';
import { onOverlayRendered, renderedOverlay } from '../overlay/app';
import * as wiki from '../stores/wiki';

declare global {
  interface Window {
    __HALVORE_AUTOMATION__?: unknown;
  }
}

let markdownRoot: { host: HTMLElement; render(node: unknown): void } | null = null;

/**
 * Renders markdown with the kit's renderer into a fresh element on top of the
 * page, so a check can look at code, math and diagrams in the real webview.
 * With `streaming`, a text rendered while one is shown replaces it in the same
 * tree, as the next chunk of a streamed answer does.
 */
async function renderMarkdown(text: string, streaming = false): Promise<string> {
  const [{ createElement }, { createRoot }, { Markdown }] = await Promise.all([
    import('react'),
    import('react-dom/client'),
    import('../kit/markdown/Markdown'),
  ]);
  const element = createElement(Markdown, { isStreaming: streaming, children: text });
  if (streaming && markdownRoot && markdownRoot.host.isConnected) {
    markdownRoot.render(element);
    return markdownRoot.host.id;
  }
  document.getElementById('automation-markdown')?.remove();
  const host = document.createElement('div');
  host.id = 'automation-markdown';
  host.className = 'hv-overlay__answer';
  host.style.cssText = 'position:fixed;inset:0;z-index:9999;overflow:auto;background:var(--hv-snow)';
  document.body.appendChild(host);
  const root = createRoot(host);
  markdownRoot = { host, render: (node) => root.render(node as Parameters<typeof root.render>[0]) };
  root.render(element);
  return host.id;
}

/**
 * Shows one of the screens a check cannot otherwise reach on demand (the
 * error screens, the loading placeholder) on top of the page.
 */
async function renderView(name: 'error' | 'error-compact' | 'route-skeleton'): Promise<string> {
  const [{ createElement }, { createRoot }, { ErrorLayout }, { RoutePageSkeleton }] = await Promise.all([
    import('react'),
    import('react-dom/client'),
    import('../kit/ErrorLayout'),
    import('../kit/RoutePageSkeleton'),
  ]);
  document.getElementById('automation-view')?.remove();
  const host = document.createElement('div');
  host.id = 'automation-view';
  host.style.cssText =
    name === 'error-compact'
      ? 'position:fixed;top:8px;left:8px;width:560px;z-index:9999'
      : 'position:fixed;inset:0;z-index:9999;overflow:auto';
  document.body.appendChild(host);
  const view =
    name === 'route-skeleton'
      ? createElement(RoutePageSkeleton)
      : createElement(ErrorLayout, { isCompact: name === 'error-compact' });
  createRoot(host).render(view);
  return host.id;
}

/**
 * Shows the listen panel for a given interview state (operations do
 * nothing) on top of the page, so a check can look at it in the real webview.
 */
async function renderListenPanel(patch: Record<string, unknown> = {}): Promise<string> {
  const [{ createElement }, { createRoot }, { ListenOverlayPanel }, { initialSystemAudioState }] = await Promise.all([
    import('react'),
    import('react-dom/client'),
    import('../overlay/listen'),
    import('../interview/interviewState'),
  ]);
  const state: Record<string, unknown> = {
    ...initialSystemAudioState(),
    candidateSpeechRecordingSeconds: 0,
    isCandidateMicListening: false,
    scrollAreaRef: { current: null },
    ...patch,
  };
  const systemAudio = new Proxy(state, {
    get: (target, key: string) => (key in target ? target[key] : () => undefined),
  }) as unknown as Parameters<typeof ListenOverlayPanel>[0]['systemAudio'];
  document.getElementById('automation-listen')?.remove();
  const host = document.createElement('div');
  host.id = 'automation-listen';
  host.style.cssText = 'position:fixed;top:8px;left:8px;width:560px;z-index:9999';
  document.body.appendChild(host);
  createRoot(host).render(
    createElement(ListenOverlayPanel, {
      systemAudio,
      environment: {
        supportsImages: true,
        isControlEnabled: () => true,
        expandedHeight: 520,
        transparency: 20,
        onSetTransparency: () => undefined,
      },
    }),
  );
  return host.id;
}

/** The prep screens' resume field, holding its own text, on top of the page. */
async function renderResumeField(): Promise<string> {
  const [{ createElement, useState }, { createRoot }, { ResumeUploadField }] = await Promise.all([
    import('react'),
    import('react-dom/client'),
    import('../prep/ResumeUploadField'),
  ]);
  function Field() {
    const [value, setValue] = useState('');
    return createElement(ResumeUploadField, { value, onChange: setValue });
  }
  document.getElementById('automation-resume')?.remove();
  const host = document.createElement('div');
  host.id = 'automation-resume';
  host.style.cssText = 'position:fixed;top:8px;left:8px;width:480px;z-index:9999;padding:12px;background:var(--hv-canvas)';
  document.body.appendChild(host);
  createRoot(host).render(createElement(Field));
  return host.id;
}

/** The typed-question panels and the dictation pieces, as sample views. */
async function renderPanels(name: 'answer' | 'files' | 'recorder'): Promise<string> {
  const panels = await import('./automationPanels');
  return panels.renderPanels(name);
}

/** Loads the voice detector as voice input does; resolves with its state once loaded. */
async function probeVoiceDetector(): Promise<{ loading: boolean; errored: string | false }> {
  const panels = await import('./automationPanels');
  return panels.probeVoiceDetector();
}

interface AutomationAnswer {
  chunks: string[];
  /**
   * Date.now() at which each chunk came out of the stream: the host's wall
   * clock, which the fake service stamps its chunks with.
   */
  times: number[];
  done: boolean;
  error: string | null;
  abort: AbortController;
}

const answers = new Map<string, AutomationAnswer>();

/**
 * Streams one answer the way the answer views ask for one (the request
 * assembled from the question, the profile and the wiki, then the page's
 * managed chunk stream) under `name`; `answerState` reads what it has handed
 * out so far and `abortAnswer` abandons it like a superseding question.
 */
async function startAnswer(name: string, options: { userMessage: string; systemPrompt?: string }): Promise<void> {
  const [{ fetchAIResponse }, { dispatchQuotaExceededIfNeeded }] = await Promise.all([
    import('../answers/answer'),
    import('../answers/managed'),
  ]);
  const answer: AutomationAnswer = { chunks: [], times: [], done: false, error: null, abort: new AbortController() };
  answers.set(name, answer);
  void (async () => {
    try {
      for await (const chunk of fetchAIResponse({ ...options, signal: answer.abort.signal })) {
        answer.times.push(Date.now());
        answer.chunks.push(chunk);
      }
    } catch (error) {
      // As the answer views do: a quota failure opens the dialog and shows no text.
      if (!dispatchQuotaExceededIfNeeded(error)) answer.error = error instanceof Error ? error.message : String(error);
    } finally {
      answer.done = true;
    }
  })();
}

function answerState(name: string): Omit<AutomationAnswer, 'abort'> | null {
  const answer = answers.get(name);
  if (answer === undefined) return null;
  const { chunks, times, done, error } = answer;
  return { chunks, times, done, error };
}

function abortAnswer(name: string): void {
  answers.get(name)?.abort.abort();
}

/** The interview state as last rendered, without its operations. */
function interviewState(): Record<string, unknown> | null {
  const current = renderedOverlay()?.systemAudio ?? null;
  if (current === null) return null;
  return Object.fromEntries(
    Object.entries(current).filter(([key, value]) => typeof value !== 'function' && key !== 'scrollAreaRef'),
  );
}

/** Runs one of the interview controller's operations, as a panel would. */
async function runInterview(name: string, ...args: unknown[]): Promise<void> {
  const operation = (renderedOverlay()?.systemAudio as Record<string, unknown> | undefined)?.[name];
  if (typeof operation !== 'function') throw new Error(`no interview operation ${name}`);
  await (operation as (...a: unknown[]) => unknown)(...args);
}

/** Each rendered change of the answer text with Date.now() at its render (the host's wall clock). */
const answerRenders: [number, string][] = [];
let stopRecordingAnswers: (() => void) | null = null;

function recordAnswerRenders(): void {
  answerRenders.length = 0;
  stopRecordingAnswers?.();
  let last = renderedOverlay()?.systemAudio.lastAIResponse ?? '';
  stopRecordingAnswers = onOverlayRendered(({ systemAudio: { lastAIResponse } }) => {
    if (lastAIResponse === last) return;
    last = lastAIResponse;
    answerRenders.push([Date.now(), lastAIResponse]);
  });
}

interface MicrophoneFlush {
  results: FlushResult[];
  /** The recordings handed to transcription, before their conversion. */
  clips: { size: number; type: string }[];
}

let microphone: CandidateSpeechRecorder | null = null;

/**
 * Records the candidate's microphone the way interview mode does, from the
 * input named (none: the default microphone).
 */
async function startMicrophone(deviceId = '', deviceName = ''): Promise<void> {
  const { CandidateSpeechRecorder } = await import('../interview/microphone');
  microphone ??= new CandidateSpeechRecorder({ id: deviceId, name: deviceName });
  microphone.setDevice({ id: deviceId, name: deviceName });
  await microphone.startListening(true);
}

/**
 * Flushes the recording `count` times at once, as a question arriving while
 * another flush runs does, transcribing with the engine "auto".
 */
async function flushMicrophone(count = 1): Promise<MicrophoneFlush> {
  const [{ transcribeCandidateSpeechBlob }, { combinedSttProviders }] = await Promise.all([
    import('../interview/microphone'),
    import('../settings/providers'),
  ]);
  const clips: MicrophoneFlush['clips'] = [];
  const transcribe = (clip: Blob) => {
    clips.push({ size: clip.size, type: clip.type });
    return transcribeCandidateSpeechBlob(clip, {
      allSttProviders: combinedSttProviders([]),
      selectedSttProvider: { provider: 'auto', variables: { locale: 'auto' } },
    });
  };
  const recorder = microphone;
  const flushes = Array.from({ length: count }, () =>
    recorder === null
      ? Promise.resolve<FlushResult>({ text: '', reason: 'no_recording' })
      : recorder.flushTranscript(transcribe),
  );
  return { results: await Promise.all(flushes), clips };
}

function stopMicrophone(): void {
  microphone?.stop();
}

interface CompletionHost {
  unmount: () => void;
  hook: Completion | null;
}

let completionHost: CompletionHost | null = null;

/**
 * Mounts the overlay's question-field hook in a small host of its own, with
 * the given system prompt and screenshot settings, so that a check can ask
 * typed and screenshot questions the way the overlay will.
 */
async function mountCompletion(
  options: { systemPrompt?: string; screenshot?: Partial<ScreenshotConfiguration> } = {},
): Promise<void> {
  const [{ createElement }, { createRoot }, { useCompletion }] = await Promise.all([
    import('react'),
    import('react-dom/client'),
    import('../overlay/useCompletion'),
  ]);
  completionHost?.unmount();
  const settings: CompletionSettings = {
    systemPrompt: options.systemPrompt ?? '',
    screenshotConfiguration: { mode: 'manual', autoPrompt: '', enabled: true, ...options.screenshot },
    setScreenshotConfiguration: () => undefined,
  };
  const element = document.createElement('div');
  element.id = 'automation-completion';
  document.body.appendChild(element);
  const root = createRoot(element);
  const host: CompletionHost = {
    hook: null,
    unmount: () => {
      root.unmount();
      element.remove();
    },
  };
  function CompletionHostView() {
    host.hook = useCompletion(settings);
    return null;
  }
  root.render(createElement(CompletionHostView));
  completionHost = host;
}

function mountedCompletion(): Completion {
  const hook = completionHost?.hook;
  if (hook === null || hook === undefined) throw new Error('The question field is not mounted');
  return hook;
}

/** What the question field shows, without the attachments' content. */
function completionState(hook: Completion | null | undefined = completionHost?.hook) {
  if (hook === null || hook === undefined) return null;
  const { input, response, isLoading, error, currentConversationId, conversationHistory } = hook;
  return {
    input,
    response,
    isLoading,
    error,
    currentConversationId,
    conversationHistory,
    isScreenshotLoading: hook.isScreenshotLoading,
    screenPermissionBlocked: hook.screenPermissionBlocked,
    attachedFiles: hook.attachedFiles.map(({ name, type, size }) => ({ name, type, size })),
    completionPanelVisible: hook.completionPanelVisible,
    messageHistoryOpen: hook.messageHistoryOpen,
  };
}

export function exposeForAutomation(): void {
  window.__HALVORE_AUTOMATION__ = Object.freeze({
    conversations,
    systemPrompts,
    profiles,
    wiki,
    // Wiki ingestion and retrieval as the pages call them.
    knowledge: { ...embedding, ...retrieval },
    settings: { ...storage, ...overlayCustomization },
    renderMarkdown,
    renderView,
    renderListenPanel,
    renderPanels,
    renderResumeField,
    probeVoiceDetector,
    answers: { start: startAnswer, state: answerState, abort: abortAnswer },
    interview: {
      state: interviewState,
      run: runInterview,
      recordAnswerRenders,
      answerRenders: () => answerRenders,
    },
    /** The overlay bar's own question field, as it last rendered. */
    overlay: {
      completion: () => completionState(renderedOverlay()?.completion),
      /** Shows `text` as the bar's answer, as a finished answer is shown. */
      showAnswer: (text: string) => renderedOverlay()?.completion.setResponse(text),
    },
    overlaySizing: { applyOverlayWindowDimensions, applyOverlayWindowSize, recenterOverlayWindow },
    microphone: { start: startMicrophone, flush: flushMicrophone, stop: stopMicrophone },
    completion: {
      mount: mountCompletion,
      state: () => completionState(),
      /** Starts a question; `state` follows it. */
      submit: (text: string) => void mountedCompletion().submit(text),
      captureScreenshot: () => void mountedCompletion().captureScreenshot(),
      unmount: () => {
        completionHost?.unmount();
        completionHost = null;
      },
    },
  });
}
