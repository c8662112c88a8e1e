import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBridgeStandIn } from '../bridge/testing';
import { fakeShellDownloads, type FakeOffer } from '../testing/downloads';
import { DOWNLOAD_TIMEOUT_MS, saveFile } from './download';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('saveFile', () => {
  it('resolves with the name the shell saved the file under, and frees the blob after', async () => {
    const bridge = installBridgeStandIn();
    const downloads = fakeShellDownloads(bridge);
    downloads.answer = { saveAs: 'notes (1).md' };
    await expect(saveFile('notes.md', '# Notes', 'text/markdown')).resolves.toEqual({
      name: 'notes (1).md',
      path: '/home/u/Downloads/notes (1).md',
    });
    expect(downloads.offered).toHaveLength(1);
    expect(downloads.offered[0]!.name).toBe('notes.md');
    expect(await downloads.offered[0]!.text).toBe('# Notes');
    expect(URL.revokeObjectURL).toHaveBeenCalledWith(downloads.offered[0]!.url);
  });

  it("rejects with the shell's reason", async () => {
    const bridge = installBridgeStandIn();
    const downloads = fakeShellDownloads(bridge);
    downloads.answer = { fail: 'Could not save notes.md: Permission denied' };
    await expect(saveFile('notes.md', 'x')).rejects.toBe('Could not save notes.md: Permission denied');
  });

  it('heeds only the answer for its own download', async () => {
    const bridge = installBridgeStandIn();
    const downloads = fakeShellDownloads(bridge);
    downloads.answer = 'silent';
    const first = saveFile('a.txt', 'a');
    const second = saveFile('b.txt', 'b');
    await vi.waitFor(() => expect(downloads.offered).toHaveLength(2));
    const [a, b] = downloads.offered as [FakeOffer, FakeOffer];
    bridge.emitFromBackend('download-failed', { url: b.url, name: 'b.txt', error: 'disk full' });
    bridge.emitFromBackend('download-finished', { url: a.url, name: 'a.txt', path: '/d/a.txt' });
    await expect(first).resolves.toEqual({ name: 'a.txt', path: '/d/a.txt' });
    await expect(second).rejects.toBe('disk full');
  });

  it('fails when the shell never answers', async () => {
    vi.useFakeTimers();
    const bridge = installBridgeStandIn();
    const downloads = fakeShellDownloads(bridge);
    downloads.answer = 'silent';
    const saving = saveFile('code.ts', 'x');
    const outcome = expect(saving).rejects.toBe('The download of code.ts did not finish');
    await vi.advanceTimersByTimeAsync(DOWNLOAD_TIMEOUT_MS);
    await outcome;
  });
});
