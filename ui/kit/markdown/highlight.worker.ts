/**
 * The code highlighter off the page's main thread: the highlighter, its
 * grammars and every tokenising run here, so that an answer streaming a code
 * block never waits on them. A message is a batch of requests, answered in
 * one reply in the same order.
 */
import { tokenize, type Highlighted } from './tokenize';

export interface HighlightRequest {
  code: string;
  language: string;
}

export type HighlightReply = { ok: true; value: Highlighted } | { ok: false; error: string };

interface WorkerScope {
  onmessage: ((event: MessageEvent<{ id: number; requests: HighlightRequest[] }>) => void) | null;
  postMessage(message: { id: number; replies: HighlightReply[] }): void;
}

const scope = self as unknown as WorkerScope;

scope.onmessage = async ({ data }) => {
  const replies: HighlightReply[] = [];
  for (const request of data.requests) {
    try {
      replies.push({ ok: true, value: await tokenize(request.code, request.language) });
    } catch (error) {
      replies.push({ ok: false, error: String(error) });
    }
  }
  scope.postMessage({ id: data.id, replies });
};
