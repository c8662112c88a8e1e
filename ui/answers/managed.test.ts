import { describe, expect, it, vi } from 'vitest';
import { uninstallBridgeStandIn } from '../bridge/testing';
import { installBackendStandIn } from '../testing/backend';
import {
  dispatchQuotaExceededIfNeeded,
  fetchHalvoreAIResponse,
  formatManagedAiError,
  HALVORE_QUOTA_EXCEEDED_EVENT,
  isQuotaExceededError,
  MANAGED_AI_ERRORS,
  ManagedChatChunkStream,
  QuotaExceededError,
} from './managed';

const E = MANAGED_AI_ERRORS;

async function collect(stream: AsyncIterable<string>): Promise<{ chunks: string[]; error: string | null }> {
  const chunks: string[] = [];
  try {
    for await (const chunk of stream) chunks.push(chunk);
    return { chunks, error: null };
  } catch (error) {
    return { chunks, error: error instanceof Error ? `${error.name}: ${error.message}` : String(error) };
  }
}

/** A command that stays open until the test ends it, emitting what the test asks. */
function controlledCommand(backend: ReturnType<typeof installBackendStandIn>) {
  let finish: ((v: string) => void) | null = null;
  let failWith: ((e: string) => void) | null = null;
  let requestId = '';
  backend.handle('chat_stream_via_backend', (args) => {
    requestId = String(args.requestId);
    return new Promise<string>((resolve, reject) => {
      finish = resolve;
      failWith = reject;
    });
  });
  const chunk = (text: string, id = requestId) => backend.emitFromBackend('chat_stream_chunk', { requestId: id, text });
  return {
    chunk,
    id: () => requestId,
    resolve: (text: string) => finish?.(text),
    reject: (text: string) => failWith?.(text),
  };
}

describe('formatManagedAiError', () => {
  it.each([
    ['', E.generic],
    [new Error('   '), E.generic],
    ['Error in fetchAIResponse: Server error: boom', E.upstream],
    ['error IN FETCHAIRESPONSE:\n quota_exceeded', E.quota],
    ['QuotaExceeded for user', E.quota],
    [new QuotaExceededError(), E.quota],
    ['Failed to make chat request: error sending request for url (http://x/v1/chat/completions)', E.network],
    ['tcp connect error: Connection refused', E.network],
    ['dns error: no such host', E.network],
    ['Server error: AI returned an empty response. Try again or check Account settings.', E.empty_response],
    ['Server error (500 Internal Server Error): database down', E.generic],
    ['Server error (503 Service Unavailable): busy', E.upstream],
    ['Server error (502 Bad Gateway): x', E.upstream],
    ['provider not configured', E.upstream],
    ['SERVICE_UNAVAILABLE', E.upstream],
    ['Server error: {"code":1}', E.upstream],
    ['Halvore API Error:  dns error', E.network],
    ['Halvore API Error: something', E.generic],
    ['Stream read error: error decoding response body', E.generic],
    ['Request cancelled', E.generic],
    [42, E.generic],
    ...Object.values(E).map((text) => [text, text] as [string, string]),
  ])('%j → %s', (input, expected) => {
    expect(formatManagedAiError(input)).toBe(expected);
    // Mapping twice changes nothing.
    expect(formatManagedAiError(formatManagedAiError(input))).toBe(expected);
  });
});

describe('quota', () => {
  it('has its own error type and raises the in-page event once per quota failure', () => {
    const error = new QuotaExceededError();
    expect([error.name, error.message]).toEqual(['QuotaExceededError', 'quota_exceeded']);
    expect(isQuotaExceededError('x quota_exceeded y')).toBe(true);
    installBackendStandIn();
    const seen = vi.fn();
    window.addEventListener(HALVORE_QUOTA_EXCEEDED_EVENT, seen);
    expect(dispatchQuotaExceededIfNeeded(new Error('Server error (500 …)'))).toBe(false);
    expect(dispatchQuotaExceededIfNeeded(error)).toBe(true);
    window.removeEventListener(HALVORE_QUOTA_EXCEEDED_EVENT, seen);
    expect(seen).toHaveBeenCalledTimes(1);
  });
});

describe('ManagedChatChunkStream', () => {
  it('hands out the queued texts before raising a failure', async () => {
    const stream = new ManagedChatChunkStream();
    stream.push('a');
    stream.push('b');
    stream.fail('boom');
    expect(await collect(stream.iterate())).toEqual({ chunks: ['a', 'b'], error: 'Error: boom' });
  });

  it('also when the text and the failure arrive together while the reader waits', async () => {
    const stream = new ManagedChatChunkStream();
    const reading = collect(stream.iterate());
    await Promise.resolve();
    stream.push('partial');
    stream.fail('boom');
    expect(await reading).toEqual({ chunks: ['partial'], error: 'Error: boom' });
  });
});

describe('fetchHalvoreAIResponse', () => {
  it('does not lose a chunk emitted while the command is being sent', async () => {
    const backend = installBackendStandIn({ state: { chatAnswer: 'one two three' } });
    const result = await collect(fetchHalvoreAIResponse({ requestBody: { stream: true } }));
    expect(result).toEqual({ chunks: ['one ', 'two ', 'three'], error: null });
    const sent = backend.callsOf('chat_stream_via_backend');
    expect(sent).toHaveLength(1);
    expect(typeof sent[0]?.requestId).toBe('string');
  });

  it('takes only its own request, and bare or foreign events are ignored', async () => {
    const backend = installBackendStandIn();
    const command = controlledCommand(backend);
    const result = collect(fetchHalvoreAIResponse({ requestBody: {} }));
    await vi.waitFor(() => expect(command.id()).not.toBe(''));
    command.chunk('mine ');
    command.chunk('theirs', 'another-request');
    backend.emitFromBackend('chat_stream_chunk', 'bare');
    backend.emitFromBackend('chat_stream_complete', { requestId: 'another-request', text: 'theirs' });
    command.chunk('too');
    command.resolve('mine too');
    expect(await result).toEqual({ chunks: ['mine ', 'too'], error: null });
  });

  it('raises the mapped failure after the chunks that came before it', async () => {
    const backend = installBackendStandIn();
    const command = controlledCommand(backend);
    const result = collect(fetchHalvoreAIResponse({ requestBody: {} }));
    await vi.waitFor(() => expect(command.id()).not.toBe(''));
    command.chunk('a');
    command.chunk('b');
    command.reject('Server error (503 Service Unavailable): busy');
    expect(await result).toEqual({ chunks: ['a', 'b'], error: `Error: ${E.upstream}` });
  });

  it('fails a quota refusal with QuotaExceededError, and a failed registration as an answer failure', async () => {
    const backend = installBackendStandIn();
    backend.handle('chat_stream_via_backend', () => {
      throw 'quota_exceeded';
    });
    expect(await collect(fetchHalvoreAIResponse({ requestBody: {} }))).toEqual({
      chunks: [],
      error: 'QuotaExceededError: quota_exceeded',
    });
    // Without the bridge the listeners cannot be registered.
    uninstallBridgeStandIn();
    expect(await collect(fetchHalvoreAIResponse({ requestBody: {} }))).toEqual({
      chunks: [],
      error: `Error: ${E.generic}`,
    });
  });

  it('on abort ends the stream, cancels the request and keeps its listeners until the command ends', async () => {
    const backend = installBackendStandIn();
    const command = controlledCommand(backend);
    const abort = new AbortController();
    const chunks: string[] = [];
    const reading = (async () => {
      for await (const chunk of fetchHalvoreAIResponse({ requestBody: {}, signal: abort.signal })) chunks.push(chunk);
    })();
    await vi.waitFor(() => expect(command.id()).not.toBe(''));
    command.chunk('first');
    await vi.waitFor(() => expect(chunks).toEqual(['first']));
    abort.abort();
    await vi.waitFor(() => expect(backend.callsOf('cancel_chat_stream')).toEqual([{ requestId: command.id() }]));
    let ended = false;
    void reading.then(() => (ended = true));
    await new Promise((r) => setTimeout(r, 10));
    // The command has not ended yet: the reader waits for it with its listeners kept.
    expect(ended).toBe(false);
    // The cancelled command's rejection ends the reading quietly.
    command.reject('Request cancelled');
    await reading;
    expect(chunks).toEqual(['first']);
  });

  it('when the caller stops reading, cancels at once without waiting for the command', async () => {
    const backend = installBackendStandIn();
    const command = controlledCommand(backend);
    const stream = fetchHalvoreAIResponse({ requestBody: {} });
    const first = stream.next();
    await vi.waitFor(() => expect(command.id()).not.toBe(''));
    command.chunk('x');
    expect(await first).toEqual({ value: 'x', done: false });
    // The command is still running; returning does not wait for it.
    expect(await stream.return(undefined)).toEqual({ value: undefined, done: true });
    expect(backend.callsOf('cancel_chat_stream')).toEqual([{ requestId: command.id() }]);
  });

  it('an already aborted signal sends nothing', async () => {
    const backend = installBackendStandIn();
    const abort = new AbortController();
    abort.abort();
    expect(await collect(fetchHalvoreAIResponse({ requestBody: {}, signal: abort.signal }))).toEqual({
      chunks: [],
      error: null,
    });
    expect(backend.callsOf('chat_stream_via_backend')).toHaveLength(0);
  });
});
