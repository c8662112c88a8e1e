/**
 * Answers from the program's service: the chunk stream of one request, the
 * user-facing texts of the service's failures and the quota signal.
 *
 * Every answer carries a request id of its own. The back end tags that
 * answer's chunk and completion events with it, so a stream takes only its
 * own request's events; a stream that is abandoned (aborted, or its reader
 * stopped) cancels its request, which ends the service transfer. A
 * superseded answer therefore never leaks into the next one.
 */
import { cancelChatStream, chatStreamViaBackend, listen, type UnlistenFn } from '../bridge';
import { trackQuotaExceeded } from './analytics';

export const MANAGED_AI_ERRORS = Object.freeze({
  network: "Can't reach Halvore servers. Check your connection and try again.",
  quota: "You've reached your usage limit for this billing period. Upgrade your plan or wait until it resets.",
  upstream: 'AI service is temporarily unavailable. Try again in a moment.',
  empty_response: 'AI returned no answer for this screenshot. Try again or capture a smaller window.',
  generic: 'Something went wrong with AI. Try again or check Account settings.',
});

const USER_FACING_TEXTS: ReadonlySet<string> = new Set(Object.values(MANAGED_AI_ERRORS));

export const HALVORE_QUOTA_EXCEEDED_EVENT = 'halvore:quota-exceeded';

const QUOTA_MARKER = 'quota_exceeded';

export class QuotaExceededError extends Error {
  constructor(message: string = QUOTA_MARKER) {
    super(message);
    this.name = 'QuotaExceededError';
  }
}

function messageOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'string') return value;
  return String(value);
}

export function isQuotaExceededError(value: unknown): boolean {
  return messageOf(value).includes(QUOTA_MARKER);
}

/**
 * Raises the quota signal for a quota failure: true when it did, and the
 * caller then shows no error text of its own.
 */
export function dispatchQuotaExceededIfNeeded(value: unknown): boolean {
  if (!isQuotaExceededError(value)) return false;
  void trackQuotaExceeded();
  window.dispatchEvent(new Event(HALVORE_QUOTA_EXCEEDED_EVENT));
  return true;
}

const FETCH_AI_PREFIX = /^Error in fetchAIResponse:\s*/i;
const API_ERROR_PREFIX = 'Halvore API Error:';
const NETWORK_MARKERS = [
  'Connection refused',
  'connect error',
  'dns error',
  'Failed to make chat request',
  'error sending request',
];
const UPSTREAM_MARKERS = ['upstream error', '502', '503', 'SERVICE_UNAVAILABLE', 'not configured'];

/** The user-facing text for any failure value. */
export function formatManagedAiError(value: unknown): string {
  return mapMessage(messageOf(value).replace(FETCH_AI_PREFIX, '').trim());
}

function mapMessage(message: string): string {
  if (message === '') return MANAGED_AI_ERRORS.generic;
  if (USER_FACING_TEXTS.has(message)) return message;
  if (message.includes(QUOTA_MARKER) || message.includes('QuotaExceeded')) return MANAGED_AI_ERRORS.quota;
  if (NETWORK_MARKERS.some((m) => message.includes(m))) return MANAGED_AI_ERRORS.network;
  if (message.includes('AI returned an empty response')) return MANAGED_AI_ERRORS.empty_response;
  if (UPSTREAM_MARKERS.some((m) => message.includes(m)) || message.startsWith('Server error:')) {
    return MANAGED_AI_ERRORS.upstream;
  }
  if (message.startsWith(API_ERROR_PREFIX)) return mapMessage(message.slice(API_ERROR_PREFIX.length).trim());
  return MANAGED_AI_ERRORS.generic;
}

/** The ordered texts of one answer, between the events and their reader. */
export class ManagedChatChunkStream {
  private queue: string[] = [];
  private done = false;
  private error: Error | null = null;
  private wake: (() => void) | null = null;

  push(text: string): void {
    this.queue.push(text);
    this.wakeReader();
  }

  complete(): void {
    this.done = true;
    this.wakeReader();
  }

  fail(value: unknown): void {
    this.error = value instanceof Error ? value : new Error(messageOf(value));
    this.done = true;
    this.wakeReader();
  }

  /** Resolves when there is something to read, or the stream ended. */
  wait(): Promise<void> {
    if (this.queue.length > 0 || this.done || this.error !== null) return Promise.resolve();
    return new Promise((resolve) => {
      this.wake = resolve;
    });
  }

  /**
   * Hands out the texts in order. A failure is raised only after every text
   * that arrived before it; an aborted signal ends the reading quietly.
   */
  async *iterate(signal?: AbortSignal): AsyncGenerator<string> {
    while (!this.done || this.queue.length > 0) {
      if (signal?.aborted) return;
      while (this.queue.length > 0) yield this.queue.shift() as string;
      if (this.done) break;
      // A failure is raised after the loop, once the texts before it are out.
      await this.wait();
    }
    if (this.error !== null) throw this.error;
  }

  private wakeReader(): void {
    const wake = this.wake;
    this.wake = null;
    wake?.();
  }
}

/** The payload of a chunk or completion event of a named request. */
interface TaggedText {
  requestId: string;
  text: string;
}

function isTagged(payload: unknown): payload is TaggedText {
  return (
    typeof payload === 'object' &&
    payload !== null &&
    typeof (payload as TaggedText).requestId === 'string' &&
    typeof (payload as TaggedText).text === 'string'
  );
}

let requestCounter = 0;

function newRequestId(): string {
  requestCounter += 1;
  const random = globalThis.crypto?.randomUUID?.() ?? Math.random().toString(36).slice(2);
  return `chat-${requestCounter}-${random}`;
}

export interface ManagedAnswerRequest {
  /** The `ManagedChatRequest` sent as `requestBody`. */
  requestBody: unknown;
  signal?: AbortSignal;
}

function mappedFailure(value: unknown): Error {
  const message = messageOf(value);
  if (message.includes(QUOTA_MARKER)) return new QuotaExceededError();
  return new Error(formatManagedAiError(message));
}

/**
 * Streams one answer from the service, chunk by chunk, for a request body
 * built by the answer assembly. Fails with a
 * `QuotaExceededError` or an error whose message is one of
 * `MANAGED_AI_ERRORS`. Stopping early (abort, or leaving the loop) cancels
 * the request in the back end.
 */
export async function* fetchHalvoreAIResponse({ requestBody, signal }: ManagedAnswerRequest): AsyncGenerator<string> {
  if (signal?.aborted) return;
  const requestId = newRequestId();
  const stream = new ManagedChatChunkStream();
  const unlisteners: UnlistenFn[] = [];
  const unlistenAll = () => {
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
  let commandEnded = false;
  let command: Promise<void> | undefined;
  const cancel = () => {
    if (!commandEnded) void cancelChatStream({ requestId }).catch(() => undefined);
  };
  try {
    // Both listeners are in place before the command is sent, so a chunk
    // emitted at once is not lost.
    unlisteners.push(
      await listen<unknown>('chat_stream_chunk', ({ payload }) => {
        if (isTagged(payload) && payload.requestId === requestId) stream.push(payload.text);
      }),
    );
    unlisteners.push(
      await listen<unknown>('chat_stream_complete', ({ payload }) => {
        if (isTagged(payload) && payload.requestId === requestId) stream.complete();
      }),
    );
    signal?.addEventListener('abort', cancel, { once: true });
    command = chatStreamViaBackend({ requestBody, requestId }).then(
      () => {
        commandEnded = true;
        stream.complete();
      },
      (error: unknown) => {
        commandEnded = true;
        // An aborted answer was cancelled by us: its rejection is no failure.
        if (signal?.aborted) stream.complete();
        else stream.fail(error);
      },
    );

    let finished = false;
    try {
      yield* stream.iterate(signal);
      finished = true;
    } finally {
      if (!finished || signal?.aborted) cancel();
    }
    // The stream noticed an abort or ended: the listeners go once the command has.
    await command;
    unlistenAll();
  } catch (error) {
    unlistenAll();
    throw mappedFailure(error);
  } finally {
    signal?.removeEventListener('abort', cancel);
    // Leaving the loop early (or an error) releases the listeners at once.
    unlistenAll();
  }
}
