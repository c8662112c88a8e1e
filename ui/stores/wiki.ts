/**
 * The wiki's documents and their chunks, the content hash that decides
 * whether a re-import is skipped, the chunking rule, the names of the
 * embedding models, and the read-only usage summary of the dashboard.
 *
 * Texts are measured and cut in UTF-16 code units, as JavaScript strings are:
 * a character outside the basic multilingual plane counts two.
 */
import { getDatabase, type SqlValue } from './database';

export const CHUNK_SIZE = 2000;
export const CHUNK_OVERLAP = 200;

export const LOCAL_EMBEDDING_MODEL = 'sentence-transformers/all-MiniLM-L6-v2';
export const OPENAI_EMBEDDING_MODEL = 'text-embedding-3-small';

export const EMBEDDING_MODEL_OPTIONS: readonly { label: string; value: string }[] = Object.freeze([
  { label: 'Local MiniLM-L6-v2 (recommended — private, offline)', value: LOCAL_EMBEDDING_MODEL },
  { label: 'Halvore Cloud embeddings (managed OpenAI)', value: OPENAI_EMBEDDING_MODEL },
]);

export interface WikiDocument {
  id: number;
  title: string;
  source_name: string;
  content: string;
  content_hash: string;
  created_at: string;
  updated_at: string;
}

export interface WikiChunk {
  id: number;
  document_id: number;
  chunk_index: number;
  text: string;
  /** The vector as the JSON text of a list of numbers. */
  embedding: string;
  document_title: string;
  source_name: string;
}

/** A chunk's place and document, without its text and vector. */
export type WikiChunkRef = Omit<WikiChunk, 'text' | 'embedding'>;

export interface UpsertResult {
  documentId: number;
  chunkCount: number;
  skipped: boolean;
}

export interface ChunkInput {
  chunkIndex: number;
  text: string;
  embedding: readonly number[];
}

export interface AiUsageByModel {
  modelId: string;
  providerId: string;
  requests: number;
  inputTokens: number;
  outputTokens: number;
  estimatedCostUsd: number;
}

export interface AiUsageEvent {
  id: number;
  createdAt: number;
  providerId: string;
  modelId: string;
  source: string;
  inputTokens: number;
  outputTokens: number;
  estimatedCostUsd: number;
  hadImage: boolean;
}

export interface AiUsageSummary {
  totalRequests: number;
  totalInputTokens: number;
  totalOutputTokens: number;
  totalEstimatedCostUsd: number;
  last7DaysCostUsd: number;
  byModel: AiUsageByModel[];
  recent: AiUsageEvent[];
}

const USAGE_ROWS_READ = 500;
const USAGE_RECENT = 12;
const SEVEN_DAYS_MS = 604_800_000;

const DOCUMENT_COLUMNS = 'id, title, source_name, content, content_hash, created_at, updated_at';
const CHUNK_ROW_COLUMNS =
  'c.id, c.document_id, c.chunk_index, c.text, d.title AS document_title, d.source_name AS source_name';

/**
 * "h" and the lower-case hexadecimal of a 32-bit multiply-by-33-and-XOR hash
 * over the UTF-16 code units. Stored hashes decide whether a re-import is
 * skipped, so this must never change.
 */
export function hashContent(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) ^ text.charCodeAt(i)) >>> 0;
  return `h${h.toString(16)}`;
}

/**
 * Windows of CHUNK_SIZE units starting every CHUNK_SIZE − CHUNK_OVERLAP, over
 * the text with CR LF turned into LF and trimmed; cuts fall at fixed
 * positions, inside words too.
 */
export function chunkText(text: string): string[] {
  const normalized = text.replace(/\r\n/g, '\n').trim();
  if (normalized === '') return [];
  if (normalized.length <= CHUNK_SIZE) return [normalized];
  const chunks: string[] = [];
  let start = 0;
  for (;;) {
    const end = Math.min(start + CHUNK_SIZE, normalized.length);
    chunks.push(normalized.slice(start, end));
    if (end >= normalized.length) return chunks;
    start = Math.max(end - CHUNK_OVERLAP, start + 1);
  }
}

export function isLocalEmbeddingModel(name: string): boolean {
  const model = name.trim().toLowerCase();
  return model === LOCAL_EMBEDDING_MODEL.toLowerCase() || model === 'all-minilm-l6-v2' || model.startsWith('local:');
}

export async function getAllWikiDocuments(): Promise<WikiDocument[]> {
  const db = await getDatabase();
  return db.select<WikiDocument>(`SELECT ${DOCUMENT_COLUMNS} FROM wiki_documents ORDER BY updated_at DESC`);
}

/** Each document's id and names, most recently updated first, without the contents. */
export async function getWikiDocumentNames(): Promise<Pick<WikiDocument, 'id' | 'title' | 'source_name'>[]> {
  const db = await getDatabase();
  return db.select('SELECT id, title, source_name FROM wiki_documents ORDER BY updated_at DESC');
}

export async function getWikiDocumentById(id: number): Promise<WikiDocument | null> {
  const db = await getDatabase();
  const [row] = await db.select<WikiDocument>(`SELECT ${DOCUMENT_COLUMNS} FROM wiki_documents WHERE id = ?`, [id]);
  return row ?? null;
}

/** The first document stored under the trimmed source name. */
export async function getWikiDocumentBySourceName(sourceName: string): Promise<WikiDocument | null> {
  const db = await getDatabase();
  const [row] = await db.select<WikiDocument>(
    `SELECT ${DOCUMENT_COLUMNS} FROM wiki_documents WHERE source_name = ? ORDER BY id LIMIT 1`,
    [sourceName.trim()],
  );
  return row ?? null;
}

/** One document's chunks by position, or every chunk of the wiki in insertion order. */
export async function getWikiChunks(documentId?: number | null): Promise<WikiChunk[]> {
  const db = await getDatabase();
  const from = 'FROM wiki_chunks c JOIN wiki_documents d ON d.id = c.document_id';
  if (documentId === undefined || documentId === null) {
    return db.select<WikiChunk>(`SELECT ${CHUNK_ROW_COLUMNS}, c.embedding ${from} ORDER BY c.id ASC`);
  }
  return db.select<WikiChunk>(
    `SELECT ${CHUNK_ROW_COLUMNS}, c.embedding ${from} WHERE c.document_id = ? ORDER BY c.chunk_index ASC`,
    [documentId],
  );
}

/** Like getWikiChunks, in the same order, without the chunks' texts and vectors. */
export async function getWikiChunkRefs(documentId?: number | null): Promise<WikiChunkRef[]> {
  const db = await getDatabase();
  const columns = 'c.id, c.document_id, c.chunk_index, d.title AS document_title, d.source_name AS source_name';
  const from = 'FROM wiki_chunks c JOIN wiki_documents d ON d.id = c.document_id';
  if (documentId === undefined || documentId === null) {
    return db.select<WikiChunkRef>(`SELECT ${columns} ${from} ORDER BY c.id ASC`);
  }
  return db.select<WikiChunkRef>(`SELECT ${columns} ${from} WHERE c.document_id = ? ORDER BY c.chunk_index ASC`, [
    documentId,
  ]);
}

/** The texts and stored vectors of the given chunks, in one statement; chunks that no longer exist are absent. */
export async function getWikiChunkContents(
  ids: readonly number[],
): Promise<Pick<WikiChunk, 'id' | 'text' | 'embedding'>[]> {
  if (ids.length === 0) return [];
  const db = await getDatabase();
  // One bound value whatever the count: a list of placeholders would run
  // into SQLite's limit on bound variables for a large wiki.
  return db.select('SELECT id, text, embedding FROM wiki_chunks WHERE id IN (SELECT value FROM json_each(?))', [
    JSON.stringify(ids),
  ]);
}

export async function createWikiDocument(input: {
  title: string;
  content: string;
  sourceName?: string | null;
}): Promise<WikiDocument> {
  const title = input.title.trim();
  const content = input.content.trim();
  if (title === '') throw new Error('Document title cannot be empty');
  if (content === '') throw new Error('Document content cannot be empty');
  const sourceName = input.sourceName === undefined || input.sourceName === null ? title : input.sourceName.trim();
  const db = await getDatabase();
  const { lastInsertId } = await db.execute(
    'INSERT INTO wiki_documents (title, source_name, content, content_hash) VALUES (?, ?, ?, ?)',
    [title, sourceName, content, hashContent(content)],
  );
  const created = await getWikiDocumentById(lastInsertId);
  if (created === null) throw new Error('Failed to retrieve created wiki document');
  return created;
}

export async function updateWikiDocumentContent(
  id: number,
  input: { content: string; title?: string | null },
): Promise<WikiDocument> {
  const content = input.content.trim();
  if (content === '') throw new Error('Document content cannot be empty');
  // Column names are fixed here, never taken from the caller's object.
  const sets = ['content = ?', 'content_hash = ?', "updated_at = datetime('now')"];
  const values: SqlValue[] = [content, hashContent(content)];
  const title = input.title?.trim();
  // A blank title would leave the document without a name on the wiki page.
  if (title !== undefined && title !== '') {
    sets.push('title = ?');
    values.push(title);
  }
  const db = await getDatabase();
  await db.execute(`UPDATE wiki_documents SET ${sets.join(', ')} WHERE id = ?`, [...values, id]);
  const updated = await getWikiDocumentById(id);
  if (updated === null) throw new Error('Wiki document not found after update');
  return updated;
}

/** The re-import decision: skipped when the stored hash equals the hash of the trimmed content. */
export async function upsertWikiDocumentBySource(input: {
  title: string;
  sourceName: string;
  content: string;
}): Promise<UpsertResult> {
  const sourceName = input.sourceName.trim();
  const existing = await getWikiDocumentBySourceName(sourceName);
  const hash = hashContent(input.content.trim());
  if (existing !== null && existing.content_hash === hash) {
    return { documentId: existing.id, chunkCount: 0, skipped: true };
  }
  if (existing !== null) {
    await updateWikiDocumentContent(existing.id, { content: input.content, title: input.title.trim() });
    return { documentId: existing.id, chunkCount: 0, skipped: false };
  }
  const created = await createWikiDocument({ title: input.title, sourceName, content: input.content });
  return { documentId: created.id, chunkCount: 0, skipped: false };
}

/** Deletes the document's chunks, inserts the given ones in order, then renews the document's `updated_at`. */
export async function replaceWikiChunks(documentId: number, chunks: readonly ChunkInput[]): Promise<void> {
  const db = await getDatabase();
  await db.execute('DELETE FROM wiki_chunks WHERE document_id = ?', [documentId]);
  for (const chunk of chunks) {
    await db.execute('INSERT INTO wiki_chunks (document_id, chunk_index, text, embedding) VALUES (?, ?, ?, ?)', [
      documentId,
      chunk.chunkIndex,
      chunk.text,
      JSON.stringify(chunk.embedding),
    ]);
  }
  await db.execute("UPDATE wiki_documents SET updated_at = datetime('now') WHERE id = ?", [documentId]);
}

/**
 * Forgets the document's content hash, so that the next import of the same
 * content is not skipped: used when its chunks could not be rebuilt. No
 * hash of hashContent is empty.
 */
export async function resetWikiDocumentHash(documentId: number): Promise<void> {
  const db = await getDatabase();
  await db.execute("UPDATE wiki_documents SET content_hash = '' WHERE id = ?", [documentId]);
}

export async function deleteWikiDocument(id: number): Promise<void> {
  const db = await getDatabase();
  await db.execute('DELETE FROM wiki_chunks WHERE document_id = ?', [id]);
  const { rowsAffected } = await db.execute('DELETE FROM wiki_documents WHERE id = ?', [id]);
  if (rowsAffected === 0) throw new Error('Wiki document not found');
}

export async function getWikiChunkCount(): Promise<number> {
  const db = await getDatabase();
  const [row] = await db.select<{ count: number | null }>('SELECT COUNT(*) AS count FROM wiki_chunks');
  return Number(row?.count ?? 0);
}

interface UsageRow {
  id: number;
  created_at: number;
  provider_id: string;
  model_id: string;
  source: string;
  input_tokens: number;
  output_tokens: number;
  estimated_cost_usd: number;
  had_image: number;
}

/** The newest 500 usage rows, summed, by model (costliest first) and the 12 newest. */
export async function getAiUsageSummary(now: number = Date.now()): Promise<AiUsageSummary> {
  const db = await getDatabase();
  const rows = await db.select<UsageRow>(
    'SELECT id, created_at, provider_id, model_id, source, input_tokens, output_tokens, estimated_cost_usd, had_image ' +
      'FROM ai_usage_events ORDER BY created_at DESC, id DESC LIMIT ?',
    [USAGE_ROWS_READ],
  );
  const since = now - SEVEN_DAYS_MS;
  const summary: AiUsageSummary = {
    totalRequests: rows.length,
    totalInputTokens: 0,
    totalOutputTokens: 0,
    totalEstimatedCostUsd: 0,
    last7DaysCostUsd: 0,
    byModel: [],
    recent: [],
  };
  // Keyed by the pair as a JSON list, so no provider and model names can run together.
  const byModel = new Map<string, AiUsageByModel>();
  for (const row of rows) {
    const input = Number(row.input_tokens);
    const output = Number(row.output_tokens);
    const cost = Number(row.estimated_cost_usd);
    summary.totalInputTokens += input;
    summary.totalOutputTokens += output;
    summary.totalEstimatedCostUsd += cost;
    if (Number(row.created_at) >= since) summary.last7DaysCostUsd += cost;
    const key = JSON.stringify([row.provider_id, row.model_id]);
    let entry = byModel.get(key);
    if (entry === undefined) {
      entry = {
        modelId: row.model_id,
        providerId: row.provider_id,
        requests: 0,
        inputTokens: 0,
        outputTokens: 0,
        estimatedCostUsd: 0,
      };
      byModel.set(key, entry);
    }
    entry.requests += 1;
    entry.inputTokens += input;
    entry.outputTokens += output;
    entry.estimatedCostUsd += cost;
    if (summary.recent.length < USAGE_RECENT) {
      summary.recent.push({
        id: row.id,
        createdAt: Number(row.created_at),
        providerId: row.provider_id,
        modelId: row.model_id,
        source: row.source,
        inputTokens: input,
        outputTokens: output,
        estimatedCostUsd: cost,
        hadImage: Number(row.had_image) === 1,
      });
    }
  }
  // Array.prototype.sort is stable: equal costs keep their first-occurrence order.
  summary.byModel = [...byModel.values()].sort((a, b) => b.estimatedCostUsd - a.estimatedCostUsd);
  return summary;
}
