/**
 * The wiki page's data (documents, chunk count, the background import) and
 * the folder watch that re-imports changed files.
 */
import { useCallback, useEffect, useState } from 'react';
import { listen, type WikiFolderChangedPayload } from '../bridge';
import { errorMessage } from '../stores/database';
import { deleteWikiDocument, getAllWikiDocuments, getWikiChunkCount, type WikiDocument } from '../stores/wiki';
import { ingestWikiDocument, syncWikiFilesByPath, type IngestionInput, type IngestionResult } from './embedding';
import {
  getWikiImportJobState,
  IMPORT_ALREADY_RUNNING_TEXT,
  importWikiAbsoluteFiles,
  importWikiSelection,
  startWikiFolderWatch,
  startWikiImportJob,
  stopWikiFolderWatch,
  subscribeWikiImportJob,
  type WikiImportResult,
} from './wikiImport';
import { invalidateWikiIndexCache } from './wikiIndex';

export const WIKI_SYNC_DEBOUNCE_MS = 1200;
export const WIKI_FOLDER_CHANGED_EVENT = 'wiki-folder-changed';

function messageOr(error: unknown, fallback: string): string {
  const message = errorMessage(error);
  return message === '' ? fallback : message;
}

type LoadedWiki = { ok: true; documents: WikiDocument[]; chunkCount: number } | { ok: false; error: string };

async function loadWiki(): Promise<LoadedWiki> {
  try {
    const [documents, chunkCount] = await Promise.all([getAllWikiDocuments(), getWikiChunkCount()]);
    return { ok: true, documents, chunkCount };
  } catch (e) {
    return { ok: false, error: messageOr(e, 'Failed to load wiki') };
  }
}

export function useWikiDocuments() {
  const [documents, setDocuments] = useState<WikiDocument[]>([]);
  const [chunkCount, setChunkCount] = useState(0);
  const [isLoading, setIsLoading] = useState(true);
  const [isIngesting, setIsIngesting] = useState(false);
  const [backgroundImportRunning, setBackgroundImportRunning] = useState(
    () => getWikiImportJobState().status === 'running',
  );
  const [importProgress, setImportProgress] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const show = useCallback((loaded: LoadedWiki) => {
    if (loaded.ok) {
      setDocuments(loaded.documents);
      setChunkCount(loaded.chunkCount);
    } else {
      setError(loaded.error);
    }
    setIsLoading(false);
  }, []);

  const refresh = useCallback(async () => {
    setIsLoading(true);
    setError(null);
    show(await loadWiki());
  }, [show]);

  useEffect(() => {
    void loadWiki().then(show);
  }, [show]);

  useEffect(
    () =>
      subscribeWikiImportJob((job) => {
        const running = job.status === 'running';
        setBackgroundImportRunning(running);
        setImportProgress(running ? job.progress : null);
        if (job.status === 'done') {
          void refresh().then(() => {
            const errors = job.result?.errors ?? [];
            if (errors.length > 0) setError(errors.slice(0, 3).join('; '));
          });
        } else if (job.status === 'error' && job.error) {
          setError(job.error);
        }
      }),
    [refresh],
  );

  const ingestDocument = useCallback(
    async (input: IngestionInput): Promise<IngestionResult> => {
      setIsIngesting(true);
      setError(null);
      try {
        const result = await ingestWikiDocument(input);
        await refresh();
        return result;
      } catch (e) {
        setError(messageOr(e, 'Failed to ingest document'));
        throw e;
      } finally {
        setIsIngesting(false);
      }
    },
    [refresh],
  );

  const startImport = useCallback((task: (onProgress: (text: string) => void) => Promise<WikiImportResult>) => {
    setError(null);
    invalidateWikiIndexCache();
    if (!startWikiImportJob(task)) setError(IMPORT_ALREADY_RUNNING_TEXT);
    return null;
  }, []);

  const importSelection = useCallback(
    (folderPath: string, paths: readonly string[]) =>
      startImport((onProgress) => importWikiSelection(folderPath, paths, onProgress)),
    [startImport],
  );

  const importAbsoluteFiles = useCallback(
    (paths: readonly string[]) => startImport((onProgress) => importWikiAbsoluteFiles(paths, onProgress)),
    [startImport],
  );

  const removeDocument = useCallback(
    async (id: number) => {
      await deleteWikiDocument(id);
      invalidateWikiIndexCache();
      await refresh();
    },
    [refresh],
  );

  const clearError = useCallback(() => setError(null), []);

  return {
    documents,
    chunkCount,
    isLoading,
    isIngesting,
    backgroundImportRunning,
    importProgress,
    error,
    refresh,
    ingestDocument,
    importSelection,
    importAbsoluteFiles,
    removeDocument,
    clearError,
  };
}

export interface WikiSyncOptions {
  enabled: boolean;
  folderPath: string;
  /** Called after each completed sync. Keep it stable: a new function restarts the watch. */
  onSynced?: () => void;
  /** Sync progress, counts and failures. Keep it stable as well. */
  onStatus?: (text: string) => void;
}

/** Keeps the back end's folder watch on the folder while enabled and re-imports what changed, 1,200 ms after the last change. */
export function useWikiSync({ enabled, folderPath, onSynced, onStatus }: WikiSyncOptions): void {
  useEffect(() => {
    const folder = folderPath.trim();
    if (!enabled || folder === '') {
      stopWikiFolderWatch().catch(() => {});
      return;
    }
    let cleanedUp = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let unlisten: (() => void) | null = null;
    const pending = new Set<string>();

    const runSync = async () => {
      timer = null;
      const paths = [...pending];
      pending.clear();
      if (paths.length === 0 || cleanedUp) return;
      onStatus?.(`Syncing ${paths.length} changed file(s)…`);
      try {
        const result = await syncWikiFilesByPath(paths, folder);
        onStatus?.(`Wiki sync: ${result.updated} updated, ${result.skipped} unchanged, ${result.failed} failed`);
        onSynced?.();
      } catch (e) {
        onStatus?.(messageOr(e, 'Wiki folder sync failed'));
      }
    };

    void (async () => {
      try {
        await startWikiFolderWatch(folder);
        if (cleanedUp) return;
        const stop = await listen<WikiFolderChangedPayload>(WIKI_FOLDER_CHANGED_EVENT, (event) => {
          for (const path of event.payload?.paths ?? []) pending.add(path);
          if (timer !== null) clearTimeout(timer);
          timer = setTimeout(() => void runSync(), WIKI_SYNC_DEBOUNCE_MS);
        });
        if (cleanedUp) stop();
        else unlisten = stop;
      } catch (e) {
        if (!cleanedUp) onStatus?.(messageOr(e, 'Failed to start wiki folder watch'));
      }
    })();

    return () => {
      cleanedUp = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      unlisten?.();
      unlisten = null;
      stopWikiFolderWatch().catch(() => {});
    };
  }, [enabled, folderPath, onSynced, onStatus]);
}
