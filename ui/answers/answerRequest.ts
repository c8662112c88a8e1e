/**
 * The one entry point of every answer: assembles the request (unless raw) and
 * hands the service's answer on chunk by chunk. The streaming itself and the
 * user-facing failure texts belong to the service road; they are given to
 * `createFetchAIResponse`, so that road can build its request bodies with
 * this folder's assembly without an import cycle.
 */
import {
  buildEnhancedSystemPrompt,
  buildInterviewSystemPromptParts,
  type ChatMessage,
  type ManagedChatRequestInput,
} from './assembly';

export interface FetchAIResponseOptions {
  systemPrompt?: string;
  history?: readonly ChatMessage[];
  userMessage: string;
  /** Plain base64 or data URLs. */
  imagesBase64?: readonly string[];
  signal?: AbortSignal;
  /** Sends `systemPrompt` alone, trimmed, with none of the assembly. */
  rawSystemPrompt?: boolean;
  candidateSpokenContext?: string;
  hasAttachedScreenshot?: boolean;
}

/** What a service stream is asked for: the body's parts and the caller's signal. */
export type AnswerStreamRequest = ManagedChatRequestInput & { signal?: AbortSignal };

export interface AnswerStreaming {
  /** The answer's chunks in order; fails with a quota error or an error carrying a user-facing text. */
  fetchHalvoreAIResponse(request: AnswerStreamRequest): AsyncIterable<string>;
  /** The user-facing text for any failure value. */
  formatManagedAiError(failure: unknown): string;
}

export type FetchAIResponse = (options: FetchAIResponseOptions) => AsyncGenerator<string, void, undefined>;

const QUOTA_ERROR_NAME = 'QuotaExceededError';

function messageOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

async function assemble(options: FetchAIResponseOptions): Promise<AnswerStreamRequest> {
  const common = {
    userMessage: options.userMessage,
    imagesBase64: options.imagesBase64 ?? [],
    history: options.history ?? [],
    signal: options.signal,
  };
  if (options.rawSystemPrompt === true) return { ...common, systemPrompt: (options.systemPrompt ?? '').trim() };
  const images = options.imagesBase64 ?? [];
  // Any image gets the screenshot note, a pasted one as well as a capture.
  const hasScreenshot = options.hasAttachedScreenshot === true || images.length > 0;
  // The question as given, attached file text included, so that it takes part in retrieval.
  const parts = await buildInterviewSystemPromptParts(
    options.systemPrompt,
    options.userMessage,
    options.candidateSpokenContext,
    hasScreenshot,
  );
  const dynamic = parts.dynamic.trim();
  return {
    ...common,
    cacheableSystem: buildEnhancedSystemPrompt(parts.cacheable === '' ? undefined : parts.cacheable),
    dynamicSystem: dynamic === '' ? undefined : dynamic,
  };
}

export function createFetchAIResponse(streaming: AnswerStreaming): FetchAIResponse {
  return async function* fetchAIResponse(options) {
    if (options.signal?.aborted === true) return;
    try {
      const request = await assemble(options);
      yield* streaming.fetchHalvoreAIResponse(request);
    } catch (failure) {
      // The quota error stays itself: callers turn it into the quota dialog.
      if (failure instanceof Error && failure.name === QUOTA_ERROR_NAME) throw failure;
      const text = streaming.formatManagedAiError(failure);
      console.warn('[fetchAIResponse]', messageOf(failure));
      throw new Error(text, { cause: failure });
    }
  };
}
