/**
 * The answer of one typed question: which request may still change what the
 * user sees, the stream from the service with its analytics events, and what
 * a failure shows.
 */
import { failureProperty, trackAiRequest } from '../answers/analytics';
import { fetchAIResponse } from '../answers/answer';
import type { ChatMessage as PromptMessage } from '../answers/assembly';
import { dispatchQuotaExceededIfNeeded } from '../answers/managed';
import type { ChatMessage } from '../stores/conversations';
import { generateRequestId } from '../stores/identifiers';
import { CHAT_SUBMIT_DEBOUNCE_MS } from './attachments';

/** The analytics mode: the overlay's question field or the conversation view. */
export type AnswerMode = 'completion' | 'chat';

export interface ActiveRequest {
  readonly id: string;
  readonly signal: AbortSignal;
  /** Still the current request and not aborted: only then may it change the state. */
  isLive(): boolean;
}

/**
 * The current request of one question field, and the time of its last
 * accepted submit. A new request aborts the one before it.
 */
export class AnswerRequests {
  private currentId: string | null = null;
  private controller: AbortController | null = null;
  private lastSubmitAt = 0;

  /** True, and remembers the time, unless the last accepted submit was less than 600 ms ago. */
  acceptSubmit(now: number = Date.now()): boolean {
    if (now - this.lastSubmitAt < CHAT_SUBMIT_DEBOUNCE_MS) return false;
    this.lastSubmitAt = now;
    return true;
  }

  begin(): ActiveRequest {
    const id = generateRequestId();
    this.controller?.abort();
    const controller = new AbortController();
    this.currentId = id;
    this.controller = controller;
    return {
      id,
      signal: controller.signal,
      isLive: () => this.currentId === id && !controller.signal.aborted,
    };
  }

  /** Aborts the current request and forgets it. */
  cancel(): void {
    this.controller?.abort();
    this.currentId = null;
  }
}

/**
 * Runs conversation saves one after another. A save reads the conversation
 * it extends when it starts, so one that overlapped an earlier save of the
 * same conversation would write over that save's exchange.
 */
export function createSaveQueue(): <T>(save: () => Promise<T>) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve();
  return (save) => {
    const run = tail.then(save);
    tail = run.catch(() => undefined);
    return run;
  };
}

export const SAVE_FAILED_MESSAGE = 'Failed to save conversation. Please try again.';

/** The text shown for a failure: its message, or `fallback` for an empty one or a value that is no error. */
export function failureText(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message !== '' ? failure.message : fallback;
}

/**
 * What a failed answer shows: null for a quota failure (the quota dialog
 * opens instead), else the failure's text.
 */
export function answerFailureText(failure: unknown): string | null {
  if (dispatchQuotaExceededIfNeeded(failure)) return null;
  return failureText(failure, 'An error occurred');
}

export type AnswerOutcome =
  | { status: 'answered'; answer: string }
  /** Superseded or aborted: nothing more may change. */
  | { status: 'dropped' }
  /** `error` is null for a quota failure. */
  | { status: 'failed'; error: string | null };

export interface AnswerStreamOptions {
  mode: AnswerMode;
  request: ActiveRequest;
  /** The selected system prompt; an empty one sends none. */
  systemPrompt: string;
  history: readonly PromptMessage[];
  userMessage: string;
  imagesBase64?: readonly string[];
  /** The answer so far, after each chunk of a live request. */
  onAnswer: (answer: string) => void;
}

/** The earlier messages as the AI receives them. */
export function promptHistory(messages: readonly ChatMessage[]): PromptMessage[] {
  return messages.map(({ role, content }) => ({ role, content }));
}

/**
 * Streams the answer. A request that stops being live stops taking chunks
 * (leaving the stream cancels it at the service) and ends as dropped.
 */
export async function streamAnswer(options: AnswerStreamOptions): Promise<AnswerOutcome> {
  const { mode, request } = options;
  void trackAiRequest('started', { mode });
  let answer = '';
  try {
    for await (const chunk of fetchAIResponse({
      systemPrompt: options.systemPrompt === '' ? undefined : options.systemPrompt,
      history: options.history,
      userMessage: options.userMessage,
      imagesBase64: options.imagesBase64,
      signal: request.signal,
    })) {
      if (!request.isLive()) break;
      answer += chunk;
      options.onAnswer(answer);
    }
    void trackAiRequest('completed', { mode });
  } catch (failure) {
    void trackAiRequest('failed', { mode, error: failureProperty(failure) });
    if (!request.isLive()) return { status: 'dropped' };
    return { status: 'failed', error: answerFailureText(failure) };
  }
  if (!request.isLive()) return { status: 'dropped' };
  return { status: 'answered', answer };
}
