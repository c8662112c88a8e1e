/**
 * Texts into vectors (on this machine for the local model, through the
 * program's service otherwise) and documents into stored chunks: a new
 * document, an upsert keyed by the file's path in the wiki folder, and the
 * re-import of the files the folder watch reported.
 */
import {
  createLocalEmbeddings,
  embeddingsViaBackend,
  ensureLocalEmbeddingModel as prepareLocalModel,
  readWikiFiles,
} from '../bridge';
import { errorMessage } from '../stores/database';
import { getInterviewSettings } from '../stores/profiles';
import {
  chunkText,
  createWikiDocument,
  isLocalEmbeddingModel,
  replaceWikiChunks,
  resetWikiDocumentHash,
  upsertWikiDocumentBySource,
} from '../stores/wiki';
import { invalidateWikiIndexCache, isWikiIndexSource } from './wikiIndex';

export const EMBEDDING_BATCH_SIZE = 16;
export const MODEL_DOWNLOAD_TEXT = 'Downloading on-device embedding model (~90 MB, one-time)…';

export type ProgressFn = (text: string) => void;

export interface IngestionInput {
  title: string;
  content: string;
  sourceName?: string | null;
  onProgress?: ProgressFn;
}

export interface IngestionResult {
  documentId: number;
  chunkCount: number;
}

export interface SourceIngestionResult extends IngestionResult {
  skipped: boolean;
}

export interface SyncResult {
  updated: number;
  skipped: number;
  failed: number;
  totalChunks: number;
}

// The page's one preparation of the local model, shared by every caller
// while it runs and after it succeeded. A failed one is dropped, so the next
// local embedding tries again instead of failing until the page reloads.
let modelReady: Promise<void> | null = null;

export function ensureLocalEmbeddingModel(onProgress?: ProgressFn): Promise<void> {
  if (modelReady === null) {
    onProgress?.(MODEL_DOWNLOAD_TEXT);
    const attempt: Promise<void> = prepareLocalModel().then(
      () => undefined,
      (error: unknown) => {
        if (modelReady === attempt) modelReady = null;
        throw error;
      },
    );
    modelReady = attempt;
  }
  return modelReady;
}

/** One vector per text, in order; nothing is asked for no texts. */
export async function embedTexts(texts: readonly string[], model: string, onProgress?: ProgressFn): Promise<number[][]> {
  if (texts.length === 0) return [];
  if (isLocalEmbeddingModel(model)) {
    await ensureLocalEmbeddingModel(onProgress);
    return createLocalEmbeddings({ request: { texts: [...texts] } });
  }
  return embeddingsViaBackend({ texts: [...texts], model });
}

export async function resolveEmbeddingConfig(): Promise<{ model: string }> {
  const settings = await getInterviewSettings();
  return { model: settings.embeddingModel };
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Chunks the content, embeds the chunks 16 at a time and replaces the
 * document's chunks with them. Every vector is computed before anything is
 * written, so a failed embedding leaves the previous chunks in place.
 */
export async function embedAndStoreChunks(
  documentId: number,
  content: string,
  model: string,
  onProgress?: ProgressFn,
): Promise<number> {
  const chunks = chunkText(content);
  if (chunks.length === 0) throw new Error('No text chunks were generated from this document');
  const vectors: number[][] = [];
  for (let first = 0; first < chunks.length; first += EMBEDDING_BATCH_SIZE) {
    const batch = chunks.slice(first, first + EMBEDDING_BATCH_SIZE);
    onProgress?.(`Embedding chunks ${first + 1}–${first + batch.length} of ${chunks.length}…`);
    vectors.push(...(await embedTexts(batch, model, onProgress)));
    // Let the page paint and handle input between requests.
    await nextTurn();
  }
  if (vectors.length !== chunks.length) throw new Error('Embedding count did not match chunk count');
  await replaceWikiChunks(
    documentId,
    chunks.map((text, i) => ({ chunkIndex: i, text, embedding: vectors[i]! })),
  );
  return chunks.length;
}

/**
 * embedAndStoreChunks; when it fails, the document's hash is reset so the
 * next import of the same content rebuilds the chunks instead of being
 * skipped while stale or partial chunks answer.
 */
async function embedAndStoreOrForget(
  documentId: number,
  content: string,
  model: string,
  onProgress?: ProgressFn,
): Promise<number> {
  try {
    return await embedAndStoreChunks(documentId, content, model, onProgress);
  } catch (error) {
    try {
      await resetWikiDocumentHash(documentId);
    } catch (resetError) {
      console.error('Failed to reset the content hash of wiki document', documentId, resetError);
    }
    throw error;
  }
}

// Ingestions of one document run one after another: two interleaved chunk
// replacements would leave the document with mixed or doubled chunks, and
// two upserts of a new source would create it twice. A document's source
// name never changes, so it is the key.
const ingestions = new Map<string, Promise<unknown>>();

function oneAtATime<T>(key: string, work: () => Promise<T>): Promise<T> {
  const previous = ingestions.get(key) ?? Promise.resolve();
  const run = previous.then(work, work);
  const settled = run.then(
    () => undefined,
    () => undefined,
  );
  ingestions.set(key, settled);
  void settled.then(() => {
    if (ingestions.get(key) === settled) ingestions.delete(key);
  });
  return run;
}

function forgetRoutingIfIndex(name: string): void {
  if (isWikiIndexSource(name.replaceAll('\\', '/'))) invalidateWikiIndexCache();
}

/** A new document (pasted text, prep document): created, then chunked and embedded without progress. */
export function ingestWikiDocument(input: IngestionInput): Promise<IngestionResult> {
  const sourceName = input.sourceName ?? input.title;
  return oneAtATime(sourceName.trim(), async () => {
    const { model } = await resolveEmbeddingConfig();
    const document = await createWikiDocument({
      title: input.title,
      content: input.content,
      sourceName: input.sourceName,
    });
    const chunkCount = await embedAndStoreOrForget(document.id, input.content, model);
    forgetRoutingIfIndex(sourceName);
    return { documentId: document.id, chunkCount };
  });
}

/** An imported file by its path in the wiki folder: skipped when its content is unchanged. */
export function ingestWikiDocumentBySource(input: IngestionInput & { sourceName: string }): Promise<SourceIngestionResult> {
  return oneAtATime(input.sourceName.trim(), async () => {
    const upsert = await upsertWikiDocumentBySource({
      title: input.title,
      sourceName: input.sourceName,
      content: input.content,
    });
    if (upsert.skipped) return { documentId: upsert.documentId, chunkCount: 0, skipped: true };
    const { model } = await resolveEmbeddingConfig();
    const chunkCount = await embedAndStoreOrForget(upsert.documentId, input.content, model, input.onProgress);
    forgetRoutingIfIndex(input.sourceName);
    return { documentId: upsert.documentId, chunkCount, skipped: false };
  });
}

/** A wiki file's title: its name without a final ".md" (any letter case). */
export function titleOfPath(path: string): string {
  const segment = path.slice(path.lastIndexOf('/') + 1);
  return segment.toLowerCase().endsWith('.md') ? segment.slice(0, -3) : segment;
}

/** Re-imports the files the folder watch reported; a file's failure is counted and logged, not raised. */
export async function syncWikiFilesByPath(relativePaths: readonly string[], folderPath: string): Promise<SyncResult> {
  const result: SyncResult = { updated: 0, skipped: 0, failed: 0, totalChunks: 0 };
  const paths = relativePaths.map((p) => p.replaceAll('\\', '/'));
  if (paths.length === 0) return result;
  const files = await readWikiFiles({
    path: folderPath.trim(),
    relativePaths: paths.map((p) => (p.startsWith('./') ? p.slice(2) : p)),
  });
  for (const file of files) {
    const path = file.relative_path.replaceAll('\\', '/');
    try {
      const ingested = await ingestWikiDocumentBySource({
        title: titleOfPath(path),
        sourceName: path,
        content: file.content,
      });
      if (ingested.skipped) {
        result.skipped += 1;
      } else {
        result.updated += 1;
        result.totalChunks += ingested.chunkCount;
      }
    } catch (error) {
      result.failed += 1;
      console.error(`Failed to sync wiki file ${path}:`, errorMessage(error));
    }
  }
  return result;
}

/** Forgets the page's model preparation and pending ingestions, as a reload does. */
export function resetEmbeddingForTests(): void {
  modelReady = null;
  ingestions.clear();
}
