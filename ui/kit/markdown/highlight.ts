/**
 * Highlighting requests from the page. They go to a worker, in batches: while
 * one batch is being tokenised, new requests wait, and those no longer
 * wanted when their turn comes (a streamed block's older text) are dropped,
 * so only the newest text of a block is tokenised. Where no worker can start
 * (or it fails), the page tokenises itself, one task a request.
 */
import type { HighlightReply, HighlightRequest } from './highlight.worker';
import type { Highlighted } from './tokenize';

interface Pending extends HighlightRequest {
  wanted: () => boolean;
  resolve: (result: Highlighted | null) => void;
  reject: (error: unknown) => void;
}

// undefined: not started yet; null: none can run here, the page tokenises.
let worker: Worker | null | undefined;
let queue: Pending[] = [];
let inFlight: Pending[] | null = null;
let batches = 0;

/** A yield to the page's other work: the next task, not a microtask. */
function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

async function inPage(request: Pending): Promise<Highlighted | null> {
  const { prepare, tokenize } = await import('./tokenize');
  await prepare(request.language);
  await nextTask();
  if (!request.wanted()) return null;
  return tokenize(request.code, request.language);
}

function settle(batch: Pending[], replies: HighlightReply[]) {
  batch.forEach((request, i) => {
    const reply = replies[i];
    if (reply?.ok) request.resolve(reply.value);
    else request.reject(new Error(reply?.error ?? 'no reply'));
  });
}

function startWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker === 'undefined') return null;
  try {
    const started = new Worker(new URL('./highlight.worker.ts', import.meta.url), { type: 'module' });
    started.onmessage = ({ data }: MessageEvent<{ replies: HighlightReply[] }>) => {
      const batch = inFlight ?? [];
      inFlight = null;
      settle(batch, data.replies);
      flush();
    };
    started.onerror = (event) => {
      console.debug('Code highlighting worker failed, highlighting in the page:', event.message);
      started.terminate();
      worker = null;
      queue = [...(inFlight ?? []), ...queue];
      inFlight = null;
      flush();
    };
    worker = started;
  } catch (error) {
    console.debug('Code highlighting worker unavailable, highlighting in the page:', error);
  }
  return worker;
}

function flush() {
  if (inFlight !== null) return;
  const batch = queue.filter((request) => {
    if (!request.wanted()) request.resolve(null);
    return request.wanted();
  });
  queue = [];
  if (batch.length === 0) return;
  const target = startWorker();
  if (target === null) {
    for (const request of batch) inPage(request).then(request.resolve, request.reject);
    return;
  }
  inFlight = batch;
  batches += 1;
  target.postMessage({
    id: batches,
    requests: batch.map(({ code, language }): HighlightRequest => ({ code, language })),
  });
}

/**
 * The code's tokens, or null when `wanted` says they are no longer needed
 * before their turn comes.
 */
export function highlight(code: string, language: string, wanted: () => boolean): Promise<Highlighted | null> {
  return new Promise((resolve, reject) => {
    queue.push({ code, language, wanted, resolve, reject });
    flush();
  });
}
