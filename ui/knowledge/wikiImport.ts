/**
 * Importing wiki files: the folder commands of the back end, the import of
 * read files one after another, and the page's one background import job,
 * whose state outlives the page that started it.
 */
import {
  listWikiFolderPaths as listFolderPathsCommand,
  pickWikiFolder as pickFolderCommand,
  pickWikiMarkdownFiles as pickMarkdownFilesCommand,
  readWikiFiles as readFilesCommand,
  readWikiFilesAbsolute as readFilesAbsoluteCommand,
  startWikiFolderWatch as startWatchCommand,
  stopWikiFolderWatch as stopWatchCommand,
  type WikiFileEntry,
} from '../bridge';
import { errorMessage } from '../stores/database';
import { ingestWikiDocumentBySource, titleOfPath, type ProgressFn } from './embedding';
import { normalizeWikiPath } from './wikiSelection';

export interface WikiImportResult {
  imported: number;
  skipped: number;
  failed: number;
  totalChunks: number;
  /** "{path}: {message}" per failed file. */
  errors: string[];
}

export type WikiImportStatus = 'idle' | 'running' | 'done' | 'error';

export interface WikiImportJobState {
  status: WikiImportStatus;
  progress: string | null;
  result: WikiImportResult | null;
  error: string | null;
}

export const IDLE_STATE: Readonly<WikiImportJobState> = Object.freeze({
  status: 'idle',
  progress: null,
  result: null,
  error: null,
});

export const IMPORT_ALREADY_RUNNING_TEXT = 'A wiki import is already running in the background.';

export function pickWikiFolder(): Promise<string | null> {
  return pickFolderCommand();
}

/** Absolute paths; empty when the dialog was cancelled. */
export function pickWikiMarkdownFiles(): Promise<string[]> {
  return pickMarkdownFilesCommand();
}

export function listWikiFolderPaths(folderPath: string): Promise<string[]> {
  return listFolderPathsCommand({ path: folderPath.trim() });
}

export function readWikiFiles(folderPath: string, paths: readonly string[]): Promise<WikiFileEntry[]> {
  return readFilesCommand({ path: folderPath.trim(), relativePaths: paths.map(normalizeWikiPath) });
}

export function readWikiFilesAbsolute(paths: readonly string[]): Promise<WikiFileEntry[]> {
  return readFilesAbsoluteCommand({ paths: [...paths] });
}

export function startWikiFolderWatch(folderPath: string): Promise<void> {
  return startWatchCommand({ path: folderPath.trim() }).then(() => undefined);
}

export function stopWikiFolderWatch(): Promise<void> {
  return stopWatchCommand().then(() => undefined);
}

/** Imports read files one after another; a failing file is counted and the next one follows. */
export async function ingestFiles(entries: readonly WikiFileEntry[], onProgress: ProgressFn): Promise<WikiImportResult> {
  const result: WikiImportResult = { imported: 0, skipped: 0, failed: 0, totalChunks: 0, errors: [] };
  for (const entry of entries) {
    const path = normalizeWikiPath(entry.relative_path);
    onProgress(`Importing ${path}…`);
    try {
      const ingested = await ingestWikiDocumentBySource({
        title: titleOfPath(path),
        sourceName: path,
        content: entry.content,
        onProgress,
      });
      if (ingested.skipped) {
        result.skipped += 1;
      } else {
        result.imported += 1;
        result.totalChunks += ingested.chunkCount;
      }
    } catch (error) {
      result.failed += 1;
      result.errors.push(`${path}: ${errorMessage(error)}`);
    }
  }
  onProgress('Import complete.');
  return result;
}

export async function importWikiSelection(
  folderPath: string,
  paths: readonly string[],
  onProgress: ProgressFn,
): Promise<WikiImportResult> {
  if (paths.length === 0) throw new Error('Select at least one file or folder to import');
  onProgress(`Reading ${paths.length} file(s)…`);
  return ingestFiles(await readWikiFiles(folderPath, paths), onProgress);
}

export async function importWikiAbsoluteFiles(paths: readonly string[], onProgress: ProgressFn): Promise<WikiImportResult> {
  if (paths.length === 0) throw new Error('Select at least one markdown file');
  onProgress(`Reading ${paths.length} file(s)…`);
  return ingestFiles(await readWikiFilesAbsolute(paths), onProgress);
}

// The page's import job: one at a time, seen alike by every component.
let jobState: WikiImportJobState = IDLE_STATE;
const listeners = new Set<(state: WikiImportJobState) => void>();

function setJobState(next: WikiImportJobState): void {
  jobState = next;
  for (const listener of [...listeners]) listener(jobState);
}

export function getWikiImportJobState(): WikiImportJobState {
  return jobState;
}

/** Adds the listener and calls it at once with the current state; returns its removal. */
export function subscribeWikiImportJob(listener: (state: WikiImportJobState) => void): () => void {
  listeners.add(listener);
  listener(jobState);
  return () => {
    listeners.delete(listener);
  };
}

/** Starts the task as the page's import job; false, and nothing done, while one runs. */
export function startWikiImportJob(task: (onProgress: ProgressFn) => Promise<WikiImportResult>): boolean {
  if (jobState.status === 'running') return false;
  setJobState({ status: 'running', progress: 'Preparing import…', result: null, error: null });
  const onProgress: ProgressFn = (text) => setJobState({ ...jobState, progress: text });
  void (async () => {
    try {
      const result = await task(onProgress);
      setJobState({ status: 'done', progress: null, result, error: null });
    } catch (error) {
      setJobState({ status: 'error', progress: null, result: null, error: errorMessage(error) });
    }
  })();
  return true;
}

/** Back to idle, unless a job runs. */
export function clearWikiImportJob(): void {
  if (jobState.status === 'running') return;
  setJobState(IDLE_STATE);
}

/** Forgets the job and its listeners, as a reload of the page does. */
export function resetWikiImportJobForTests(): void {
  jobState = IDLE_STATE;
  listeners.clear();
}
