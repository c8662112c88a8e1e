import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import * as embedding from './embedding';
import { useWikiDocuments, useWikiSync, WIKI_FOLDER_CHANGED_EVENT } from './wikiHooks';
import { getWikiImportJobState, resetWikiImportJobForTests, startWikiImportJob } from './wikiImport';

let backend: BackendStandIn;

beforeEach(() => {
  backend = installBackendStandIn({ state: { wikiFolders: { '/w': { 'a.md': 'A', 'b.md': 'B' } } } });
  backend.handle('create_local_embeddings', (args) => (args.request as { texts: string[] }).texts.map(() => [1]));
  backend.handle('embeddings_via_backend', (args) => (args.texts as string[]).map(() => [1]));
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  resetWikiImportJobForTests();
  embedding.resetEmbeddingForTests();
});

const changed = (...paths: string[]) => backend.emitFromBackend(WIKI_FOLDER_CHANGED_EVENT, { paths });

/** Lets the bridge's promises settle without moving the fake clock. */
const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });

describe('useWikiSync', () => {
  it('syncs once, 1,200 ms after the last of a burst of changes, and again for changes during a sync', async () => {
    vi.useFakeTimers();
    let release!: () => void;
    const sync = vi.spyOn(embedding, 'syncWikiFilesByPath').mockImplementation(async () => {
      await new Promise<void>((r) => (release = r));
      return { updated: 1, skipped: 1, failed: 0, totalChunks: 1 };
    });
    const onStatus = vi.fn();
    const onSynced = vi.fn();
    renderHook(() => useWikiSync({ enabled: true, folderPath: ' /w ', onSynced, onStatus }));
    await settle();
    expect(backend.callsOf('start_wiki_folder_watch')).toEqual([{ path: '/w' }]);

    changed('a.md');
    await act(async () => vi.advanceTimersByTime(1000));
    changed('a.md', 'b.md');
    await act(async () => vi.advanceTimersByTime(1199));
    expect(sync).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(sync).toHaveBeenCalledTimes(1);
    expect(sync).toHaveBeenLastCalledWith(['a.md', 'b.md'], '/w');
    expect(onStatus).toHaveBeenLastCalledWith('Syncing 2 changed file(s)…');

    changed('b.md');
    await act(async () => vi.advanceTimersByTime(1200));
    expect(sync).toHaveBeenCalledTimes(2);
    expect(sync).toHaveBeenLastCalledWith(['b.md'], '/w');
    await act(async () => release());
    await settle();
    expect(onStatus).toHaveBeenCalledWith('Wiki sync: 1 updated, 1 unchanged, 0 failed');
    expect(onSynced).toHaveBeenCalled();
  });

  it('reports a failed sync and a failed start, and stops the watch when switched off', async () => {
    vi.useFakeTimers();
    vi.spyOn(embedding, 'syncWikiFilesByPath').mockRejectedValue(new Error('Failed to read /w/a.md: gone'));
    const onStatus = vi.fn();
    const { rerender } = renderHook(
      (props: { enabled: boolean; folderPath: string }) => useWikiSync({ ...props, onStatus }),
      { initialProps: { enabled: true, folderPath: '/w' } },
    );
    await settle();
    changed('a.md');
    await act(async () => vi.advanceTimersByTime(1200));
    await settle();
    expect(onStatus).toHaveBeenLastCalledWith('Failed to read /w/a.md: gone');

    rerender({ enabled: true, folderPath: '/nowhere' });
    await settle();
    expect(onStatus).toHaveBeenLastCalledWith('Not a directory: /nowhere');

    const stops = backend.callsOf('stop_wiki_folder_watch').length;
    rerender({ enabled: false, folderPath: '/w' });
    await settle();
    expect(backend.callsOf('stop_wiki_folder_watch').length).toBeGreaterThan(stops);
    expect(backend.state.watchedFolder).toBeNull();
  });

  it('keeps one watch across renders with the same callbacks and drops a change pending at unmount', async () => {
    vi.useFakeTimers();
    const sync = vi.spyOn(embedding, 'syncWikiFilesByPath');
    const onStatus = vi.fn();
    const { rerender, unmount } = renderHook(() => useWikiSync({ enabled: true, folderPath: '/w', onStatus }));
    await settle();
    rerender();
    rerender();
    await settle();
    expect(backend.callsOf('start_wiki_folder_watch')).toHaveLength(1);
    changed('a.md');
    unmount();
    await act(async () => vi.advanceTimersByTime(5000));
    expect(sync).not.toHaveBeenCalled();
    expect(onStatus).not.toHaveBeenCalled();
  });
});

describe('useWikiDocuments', () => {
  it('imports in the background, refuses a second import and shows the first three file errors', async () => {
    const { result } = renderHook(() => useWikiDocuments());
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.documents).toEqual([]);

    let finish!: () => void;
    act(() => {
      startWikiImportJob(
        (onProgress) =>
          new Promise((resolve) => {
            onProgress('Importing a.md…');
            finish = () =>
              resolve({ imported: 0, skipped: 0, failed: 4, totalChunks: 0, errors: ['e1', 'e2', 'e3', 'e4'] });
          }),
      );
    });
    expect(result.current.backgroundImportRunning).toBe(true);
    expect(result.current.importProgress).toBe('Importing a.md…');
    act(() => {
      expect(result.current.importSelection('/w', ['a.md'])).toBeNull();
    });
    expect(result.current.error).toBe('A wiki import is already running in the background.');
    await act(async () => finish());
    await waitFor(() => expect(result.current.error).toBe('e1; e2; e3'));
    expect(result.current.backgroundImportRunning).toBe(false);
    expect(result.current.importProgress).toBeNull();

    act(() => {
      result.current.importSelection('/w', ['a.md', 'b.md']);
    });
    await waitFor(() => expect(getWikiImportJobState().status).toBe('done'));
    await waitFor(() => expect(result.current.documents).toHaveLength(2));
    expect(result.current.chunkCount).toBe(2);
    expect(result.current.error).toBeNull();

    // A page mounted again sees the outcome replayed.
    const again = renderHook(() => useWikiDocuments());
    await waitFor(() => expect(again.result.current.documents).toHaveLength(2));

    await act(async () => result.current.removeDocument(result.current.documents[0]!.id));
    expect(result.current.documents).toHaveLength(1);
  });

  it('keeps the error of a failed ingestion and raises it', async () => {
    backend.handle('embeddings_via_backend', () => {
      throw 'Server error (500): boom';
    });
    backend.handle('create_local_embeddings', () => {
      throw 'Server error (500): boom';
    });
    const { result } = renderHook(() => useWikiDocuments());
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    await act(async () => {
      await expect(result.current.ingestDocument({ title: 'T', content: 'text' })).rejects.toBeTruthy();
    });
    expect(result.current.error).toBe('Server error (500): boom');
    expect(result.current.isIngesting).toBe(false);
  });
});
