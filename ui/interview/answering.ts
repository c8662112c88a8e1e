/**
 * Answering in interview mode: a question accepted from the interviewer (or
 * a quick action, or a screenshot question) becomes one answer request; the
 * answer streams into the state, and the question and answer are kept as a
 * pair in the interview's conversation, which is stored shortly after each
 * change.
 *
 * In memory the newest pair comes first; a request's history, and the stored
 * conversation, read oldest first. At most one answer is current: a newer
 * one cancels the older request, whose stream then ends at once and leaves
 * nothing behind (the chunk stream only takes its own request's events).
 */
import { fetchAIResponse as fetchAnswer } from '../answers/answer';
import type { FetchAIResponse } from '../answers/answerRequest';
import type { ChatMessage as HistoryMessage } from '../answers/assembly';
import { dispatchQuotaExceededIfNeeded } from '../answers/managed';
import { DEFAULT_SYSTEM_PROMPT } from '../answers/prompts';
import { saveConversation, type Conversation } from '../stores/conversations';
import { createExchangeMessages, generateConversationId, generateMessageId } from '../stores/identifiers';
import { blankConversation, type SystemAudioState, type SystemAudioStore } from './interviewState';
import type { FlushResult } from './microphone';

export type { HistoryMessage };

export const CONVERSATION_SAVE_DEBOUNCE_MS = 500;
export const AI_RESPONSE_FAILED = 'Failed to get AI response';
export const SCREENSHOT_ATTACHED_LABEL = 'Screenshot attached';
export const MIC_TRANSCRIPTION_FAILED_NOTICE =
  'Could not transcribe your mic audio. Add a cloud speech provider or configure a cloud STT provider.';
export const MIC_NO_SPEECH_NOTICE = 'No speech detected on your mic since the last question.';

// ---- The conversation ------------------------------------------------------------------

/** A fresh interview conversation: a "sysaudio" id, nothing in it yet. */
export function newInterviewConversation(): Conversation {
  return blankConversation(generateConversationId('sysaudio'));
}

/** The system text of an answer. */
export function chooseSystemPrompt(
  state: Pick<SystemAudioState, 'useSystemPrompt' | 'contextContent'>,
  selectedPrompt: string,
): string {
  const chosen = state.useSystemPrompt ? selectedPrompt : state.contextContent;
  return chosen === '' ? DEFAULT_SYSTEM_PROMPT : chosen;
}

/** The conversation as a request's history: role and content, oldest first. */
export function requestHistory(conversation: Conversation): HistoryMessage[] {
  return conversation.messages
    .map((message, index) => ({ message, index }))
    .sort((a, b) => a.message.timestamp - b.message.timestamp || b.index - a.index)
    .map(({ message }) => ({ role: message.role, content: message.content }));
}

/** The conversation with a question and its answer, ended at `time`, put in front. */
export function withExchange(conversation: Conversation, question: string, answer: string, time: number): Conversation {
  return {
    ...conversation,
    messages: [...createExchangeMessages(question, answer, time), ...conversation.messages],
    updatedAt: time,
    title: conversation.title === '' ? question.trim() : conversation.title,
  };
}

/** The conversation with a question of its own, at `time`, put in front. */
export function withQuestion(conversation: Conversation, question: string, time: number): Conversation {
  const message = { id: generateMessageId('user', time), role: 'user' as const, content: question, timestamp: time };
  return {
    ...conversation,
    messages: [message, ...conversation.messages],
    updatedAt: time,
    title: conversation.title === '' ? question.trim() : conversation.title,
  };
}

/**
 * What a flush of the candidate's microphone means for the answer: the
 * speech to send (empty for none) and the notice to show (null leaves the
 * notice as it is).
 */
export function readCandidateSpeech(result: FlushResult): { speech: string; notice: string | null } {
  if (result.text !== '') return { speech: result.text, notice: null };
  if (result.reason === 'transcription_failed') {
    return { speech: '', notice: result.error || MIC_TRANSCRIPTION_FAILED_NOTICE };
  }
  if (result.reason === 'too_short') return { speech: '', notice: MIC_NO_SPEECH_NOTICE };
  return { speech: '', notice: null };
}

// ---- Auto-save --------------------------------------------------------------------------

function saveKey(c: Conversation): string {
  return `${c.id}\u0000${c.messages.length}\u0000${c.title}\u0000${c.updatedAt}`;
}

export interface AutoSaveOptions {
  save?: (conversation: Conversation) => Promise<unknown>;
  delayMs?: number;
}

/**
 * Stores the conversation `delayMs` after its last change. Saves never
 * overlap, and none is lost: a save that comes due while another runs is
 * run once that one ends, with the newest snapshot of its conversation.
 */
export class ConversationAutoSave {
  private readonly save: (conversation: Conversation) => Promise<unknown>;
  private readonly delayMs: number;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private scheduled: Conversation | null = null;
  private running = false;
  // By conversation id, in the order they came due.
  private readonly due = new Map<string, Conversation>();
  private lastKey = '';

  constructor(options: AutoSaveOptions = {}) {
    this.save = options.save ?? saveConversation;
    this.delayMs = options.delayMs ?? CONVERSATION_SAVE_DEBOUNCE_MS;
  }

  /** To be called with every state of the conversation; only a change that matters schedules a save. */
  observe(conversation: Conversation): void {
    const key = saveKey(conversation);
    if (key === this.lastKey) return;
    this.lastKey = key;
    this.cancelTimer();
    if (conversation.id === '' || conversation.updatedAt === 0 || conversation.messages.length === 0) return;
    this.scheduled = conversation;
    this.timer = setTimeout(() => {
      this.timer = null;
      const snapshot = this.scheduled;
      this.scheduled = null;
      if (snapshot !== null) this.comeDue(snapshot);
    }, this.delayMs);
  }

  /** Runs a save still waiting for its timer at once (when the window goes). */
  flush(): void {
    const snapshot = this.scheduled;
    this.cancelTimer();
    if (snapshot !== null) this.comeDue(snapshot);
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.scheduled = null;
  }

  private comeDue(conversation: Conversation): void {
    this.due.delete(conversation.id);
    this.due.set(conversation.id, conversation);
    if (!this.running) void this.drain();
  }

  private async drain(): Promise<void> {
    this.running = true;
    try {
      for (const [id, conversation] of this.due) {
        this.due.delete(id);
        try {
          await this.save(conversation);
        } catch (error) {
          console.error('Failed to save system audio conversation:', error);
        }
      }
    } finally {
      this.running = false;
    }
  }
}

// ---- Answering --------------------------------------------------------------------------

export interface AnsweringDeps {
  store: SystemAudioStore;
  /** The selected system prompt of the window. */
  selectedSystemPrompt: () => string;
  /** Flushes the candidate's microphone buffer. */
  flushCandidateSpeech: () => Promise<FlushResult>;
  expandListenPanel: () => void;
  fetchAIResponse?: FetchAIResponse;
  now?: () => number;
}

export interface AnswerRequest {
  question: string;
  systemPrompt: string;
  history: HistoryMessage[];
  candidateSpeech?: string;
  screenshot?: string | null;
}

export interface TranscriptRequest {
  question: string;
  systemPrompt: string;
  history: HistoryMessage[];
  candidateSpeech?: string;
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return typeof failure === 'string' ? failure : '';
}

export class InterviewAnswering {
  private readonly store: SystemAudioStore;
  private readonly deps: AnsweringDeps;
  private readonly fetchAIResponse: FetchAIResponse;
  private readonly now: () => number;
  private current: AbortController | null = null;

  constructor(deps: AnsweringDeps) {
    this.store = deps.store;
    this.deps = deps;
    this.fetchAIResponse = deps.fetchAIResponse ?? fetchAnswer;
    this.now = deps.now ?? Date.now;
  }

  /** The system prompt and history as they stand now. */
  requestContext(): { systemPrompt: string; history: HistoryMessage[] } {
    const state = this.store.state;
    return {
      systemPrompt: chooseSystemPrompt(state, this.deps.selectedSystemPrompt()),
      history: requestHistory(state.conversation),
    };
  }

  /** Cancels the answer in progress, if any; it changes nothing after this. */
  cancelCurrent(): void {
    this.current?.abort();
    this.current = null;
  }

  /** Applies a microphone flush to the state; returns the speech (empty for none). */
  applyCandidateSpeech(result: FlushResult): string {
    const { speech, notice } = readCandidateSpeech(result);
    if (speech !== '') this.store.set({ lastCandidateSpeech: speech });
    else if (notice !== null) this.store.set({ candidateSpeechNotice: notice });
    return speech;
  }

  /** Answers an accepted transcript; returns when the answer has ended. */
  readonly handleTranscript = async (request: TranscriptRequest): Promise<void> => {
    this.store.set({ candidateSpeechNotice: '' });
    let speech = request.candidateSpeech ?? '';
    if (speech === '' && this.store.state.includeMySpeech) {
      speech = this.applyCandidateSpeech(await this.deps.flushCandidateSpeech());
    }
    await this.processWithAI({
      question: request.question,
      systemPrompt: request.systemPrompt,
      history: request.history,
      candidateSpeech: speech === '' ? undefined : speech,
      screenshot: this.store.state.attachedScreenshot,
    });
  };

  /** Streams one answer into the state and keeps the pair; returns when it ended or failed. */
  readonly processWithAI = async (request: AnswerRequest): Promise<void> => {
    this.current?.abort();
    const controller = new AbortController();
    this.current = controller;
    const isCurrent = () => this.current === controller && !controller.signal.aborted;
    const { store } = this;
    try {
      store.set({ isAIProcessing: true, lastAIResponse: '', error: '' });
      const images = request.screenshot ? [request.screenshot] : [];
      let answer = '';
      try {
        const stream = this.fetchAIResponse({
          systemPrompt: request.systemPrompt,
          history: request.history,
          userMessage: request.question,
          imagesBase64: images,
          candidateSpokenContext: request.candidateSpeech,
          hasAttachedScreenshot: images.length > 0,
          signal: controller.signal,
        });
        for await (const chunk of stream) {
          // Leaving the loop ends the stream, which cancels its request.
          if (!isCurrent()) break;
          answer += chunk;
          store.set((s) => ({ lastAIResponse: s.lastAIResponse + chunk }));
        }
      } catch (failure) {
        if (!isCurrent()) return;
        if (!dispatchQuotaExceededIfNeeded(failure)) store.set({ error: messageOf(failure) || AI_RESPONSE_FAILED });
      }
      if (!isCurrent()) return;
      if (answer !== '') {
        const time = this.now();
        store.set((s) => ({
          conversation: withExchange(s.conversation, request.question, answer, time),
          ...(images.length > 0 ? { attachedScreenshot: null, attachedScreenshotLabel: '' } : {}),
        }));
      }
      store.set({ isAIProcessing: false });
    } catch (failure) {
      console.error('Failed to answer the question:', failure);
      if (isCurrent()) store.set({ error: AI_RESPONSE_FAILED, isAIProcessing: false });
    } finally {
      if (this.current === controller) this.current = null;
    }
  };

  /** Answers a quick action's text, after the interviewer's last question if it is not in the conversation yet. */
  readonly handleQuickActionClick = async (text: string): Promise<void> => {
    this.store.set({ error: '' });
    const { systemPrompt, history } = this.requestContext();
    const state = this.store.state;
    const transcript = state.lastTranscription;
    const newest = state.conversation.messages[0];
    if (transcript.trim() !== '' && (newest === undefined || newest.content !== transcript)) {
      const time = this.now();
      this.store.set((s) => ({ conversation: withQuestion(s.conversation, transcript, time) }));
      history.push({ role: 'user', content: transcript });
    }
    await this.processWithAI({
      question: text,
      systemPrompt,
      history,
      screenshot: this.store.state.attachedScreenshot,
    });
  };

  /** A screenshot taken while interview mode is on: answered at once with a question, else kept for the next one. */
  readonly submitScreenshot = async (screenshot: string, question?: string): Promise<void> => {
    this.deps.expandListenPanel();
    this.store.set({ isPopoverOpen: true, error: '' });
    if (question !== undefined && question !== '') {
      this.store.set({ lastTranscription: question });
      const { systemPrompt, history } = this.requestContext();
      await this.processWithAI({ question, systemPrompt, history, screenshot });
      return;
    }
    this.store.set({ attachedScreenshot: screenshot, attachedScreenshotLabel: SCREENSHOT_ATTACHED_LABEL });
  };

  /** A fresh conversation; an answer still streaming ends in it. */
  readonly startNewConversation = (): void => {
    this.store.set({
      conversation: newInterviewConversation(),
      lastTranscription: '',
      lastAIResponse: '',
      lastCandidateSpeech: '',
      candidateSpeechNotice: '',
      attachedScreenshotLabel: '',
      error: '',
      attachedScreenshot: null,
      setupRequired: false,
      isProcessing: false,
      isAIProcessing: false,
      isPopoverOpen: false,
      useSystemPrompt: true,
    });
  };
}
