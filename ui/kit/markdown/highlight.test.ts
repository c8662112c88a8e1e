import { afterEach, describe, expect, it, vi } from 'vitest';
import type { HighlightReply, HighlightRequest } from './highlight.worker';

class FakeWorker {
  static started: FakeWorker[] = [];
  onmessage: ((event: { data: { replies: HighlightReply[] } }) => void) | null = null;
  onerror: ((event: { message: string }) => void) | null = null;
  batches: HighlightRequest[][] = [];
  terminated = false;
  constructor() {
    FakeWorker.started.push(this);
  }
  postMessage(message: { requests: HighlightRequest[] }) {
    this.batches.push(message.requests);
  }
  terminate() {
    this.terminated = true;
  }
}

const tokens = (code: string): HighlightReply => ({ ok: true, value: { code, lines: [], root: {} } });

async function freshHighlight() {
  vi.resetModules();
  FakeWorker.started = [];
  vi.stubGlobal('Worker', FakeWorker);
  return (await import('./highlight')).highlight;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('highlight', () => {
  it('sends one batch at a time, dropping what is no longer wanted when its turn comes', async () => {
    const highlight = await freshHighlight();
    let olderWanted = true;
    const first = highlight('a', 'python', () => true);
    const older = highlight('ab', 'python', () => olderWanted);
    const newest = highlight('abc', 'python', () => true);
    const worker = FakeWorker.started[0]!;
    expect(worker.batches).toEqual([[{ code: 'a', language: 'python' }]]);

    olderWanted = false;
    worker.onmessage!({ data: { replies: [tokens('a')] } });
    await expect(first).resolves.toMatchObject({ code: 'a' });
    await expect(older).resolves.toBeNull();
    expect(worker.batches[1]).toEqual([{ code: 'abc', language: 'python' }]);

    worker.onmessage!({ data: { replies: [{ ok: false, error: 'grammar failed' }] } });
    await expect(newest).rejects.toThrow('grammar failed');
    expect(FakeWorker.started).toHaveLength(1);
  });

  it('tokenises in the page when the worker fails, the request in flight included', async () => {
    const highlight = await freshHighlight();
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const pending = highlight('x = 1', 'python', () => true);
    const worker = FakeWorker.started[0]!;
    worker.onerror!({ message: 'cannot load' });
    expect(worker.terminated).toBe(true);
    const result = await pending;
    expect(result?.code).toBe('x = 1');
    expect(result?.lines[0]!.map((t) => t.content).join('')).toBe('x = 1');
    expect(result?.lines[0]!.some((t) => '--shiki-dark' in t.style)).toBe(true);
    await highlight('y', 'text', () => true);
    expect(FakeWorker.started).toHaveLength(1);
  }, 30000);
});
