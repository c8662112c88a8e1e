/**
 * The wiki excerpts for a question: every stored chunk is ranked once by the
 * cosine similarity of its vector to the question's (the back end's search)
 * and once by keywords over its path, title and opening text; the two
 * rankings are fused by reciprocal rank, at most two excerpts per document,
 * the best eight kept. The excerpts of each answer are announced in the page
 * so the listen panel can show their sources.
 */
import { searchSimilarEmbeddings } from '../bridge';
import { getDatabase, type Database } from '../stores/database';
import { getInterviewSettings } from '../stores/profiles';
import { getWikiChunkEmbeddings, getWikiChunkRows, type WikiChunkRow } from '../stores/wiki';
import { embedTexts } from './embedding';
import { buildAliasMap, findWikiIndexDocument, parseWikiIndex, type AliasMap } from './wikiIndex';

export {
  buildAliasMap,
  findWikiIndexDocument,
  formatWikiIndexRoutingPrompt,
  getWikiIndexRoutingPrompt,
  invalidateWikiIndexCache,
  isWikiIndexSource,
  normalizePath,
  parseAliases,
  parseWikiIndex,
  WIKI_INDEX_SOURCE_NAMES,
} from './wikiIndex';

export const DEFAULT_TOP_K = 8;
export const VECTOR_CANDIDATE_K = 20;
export const KEYWORD_CANDIDATE_K = 20;
export const MAX_CHUNKS_PER_DOCUMENT = 2;
export const RRF_K = 60;
export const RAG_EVENT = 'corvella:rag-sources';

/**
 * How long embedding the question and ranking the vectors may take before
 * the search fails: a hung embedding call must not hold a live answer.
 */
export const RETRIEVAL_TIMEOUT_MS = 8000;
export const RETRIEVAL_TIMEOUT_TEXT = 'Wiki search timed out after 8 seconds';

export const STOP_WORDS: ReadonlySet<string> = new Set([
  'a',
  'an',
  'the',
  'and',
  'or',
  'to',
  'of',
  'in',
  'on',
  'for',
  'with',
  'is',
  'are',
  'was',
  'were',
  'be',
  'me',
  'my',
  'you',
  'your',
  'about',
  'tell',
  'what',
  'how',
  'did',
  'do',
  'does',
]);

const KEYWORD_TEXT_PREFIX = 1200;

export interface WikiSnippet {
  chunkId: number;
  documentId: number;
  documentTitle: string;
  text: string;
  score: number;
}

export type KeywordRow = Pick<
  WikiChunkRow,
  'id' | 'document_id' | 'chunk_index' | 'text' | 'document_title' | 'source_name'
>;

export interface SearchOptions {
  topK?: number;
  documentId?: number | null;
}

/** Lower-case words of a-z, 0-9 and "-" longer than two characters that are not stop words; repeats kept. */
export function tokenizeQuery(query: string): string[] {
  return query
    .toLowerCase()
    .replace(/[^a-z0-9\s-]/g, ' ')
    .split(/\s+/)
    .filter((term) => term.length > 2 && !STOP_WORDS.has(term));
}

export function rrfContribution(rank: number): number {
  return 1 / (RRF_K + rank + 1);
}

export function scoreKeywordRow(terms: readonly string[], row: KeywordRow, aliasPaths: readonly string[]): number {
  if (terms.length === 0) return 0;
  const pathText = (row.source_name ?? row.document_title).replaceAll('\\', '/').toLowerCase();
  const titleText = row.document_title.toLowerCase();
  const fullText = [row.document_title, row.source_name ?? '', row.text.slice(0, KEYWORD_TEXT_PREFIX)]
    .join(' ')
    .toLowerCase();
  let score = 0;
  for (const term of terms) {
    if (pathText.includes(term)) score += 4;
    if (titleText.includes(term)) score += 3;
    if (fullText.includes(term)) score += 1;
  }
  for (const path of aliasPaths) {
    if (pathText.endsWith(path.toLowerCase())) score += 6;
  }
  return score;
}

/** Positions of the rows scoring above 0, best first, equal scores in row order, at most `limit`. */
export function rankKeywordRows(
  query: string,
  rows: readonly KeywordRow[],
  aliasPaths: readonly string[],
  limit: number,
): number[] {
  const terms = tokenizeQuery(query);
  const scored: { index: number; score: number }[] = [];
  rows.forEach((row, index) => {
    const score = scoreKeywordRow(terms, row, aliasPaths);
    if (score > 0) scored.push({ index, score });
  });
  scored.sort((a, b) => b.score - a.score);
  return scored.slice(0, limit).map((s) => s.index);
}

/** For each query term, the paths of the alias equal to it. */
export function resolveAliasPathsForQuery(query: string, aliasMap: AliasMap): string[] {
  const paths: string[] = [];
  for (const term of tokenizeQuery(query)) {
    const found = aliasMap.get(term);
    if (found !== undefined) paths.push(...found);
  }
  return paths;
}

/**
 * Reciprocal-rank fusion of the two lists of row positions. Equal scores keep
 * the order of first appearance: the vector list, then rows only the
 * keywords found.
 */
export function fuseHybridRankings(
  rows: readonly KeywordRow[],
  vectorPositions: readonly number[],
  keywordPositions: readonly number[],
  options: { topK: number; maxPerDocument: number },
): WikiSnippet[] {
  const scores = new Map<number, number>();
  for (const list of [vectorPositions, keywordPositions]) {
    list.forEach((position, rank) => {
      scores.set(position, (scores.get(position) ?? 0) + rrfContribution(rank));
    });
  }
  // A Map iterates in insertion order: the vector list first, then keyword-only rows.
  const order = [...scores.entries()].sort((a, b) => b[1] - a[1]);
  const perDocument = new Map<number, number>();
  const snippets: WikiSnippet[] = [];
  for (const [position, score] of order) {
    if (snippets.length >= options.topK) break;
    const row = rows[position];
    if (row === undefined) continue;
    const taken = perDocument.get(row.document_id) ?? 0;
    if (taken >= options.maxPerDocument) continue;
    perDocument.set(row.document_id, taken + 1);
    snippets.push({
      chunkId: row.id,
      documentId: row.document_id,
      documentTitle: row.document_title,
      text: row.text,
      score,
    });
  }
  return snippets;
}

// ---- Stored vectors -------------------------------------------------------------------

// Parsed vectors of this page by chunk id, per database handle. A chunk's
// vector is never rewritten in place (a document's chunks are replaced by
// deleting and inserting, and AUTOINCREMENT never hands out an id twice), so
// a vector parsed once stays right for as long as its chunk exists: each
// search reads and parses only the chunks it has not seen.
const parsedVectors = new WeakMap<Database, Map<number, number[]>>();

function parseStoredVector(chunkId: number, text: string): number[] {
  const value: unknown = JSON.parse(text);
  if (!Array.isArray(value)) throw new Error(`Stored embedding of chunk ${chunkId} is not a list of numbers`);
  return value as number[];
}

/**
 * The vectors of the rows, in row order. Rows whose chunk was deleted since
 * they were read are dropped from `rows` (in place).
 */
async function vectorsOf(rows: KeywordRow[], wholeWiki: boolean): Promise<number[][]> {
  const db = await getDatabase();
  let known = parsedVectors.get(db);
  if (known === undefined) {
    known = new Map();
    parsedVectors.set(db, known);
  }
  const missing = rows.filter((row) => !known.has(row.id)).map((row) => row.id);
  for (const { id, embedding } of await getWikiChunkEmbeddings(missing)) {
    known.set(Number(id), parseStoredVector(Number(id), embedding));
  }
  let kept = 0;
  const vectors: number[][] = [];
  for (const row of rows) {
    const vector = known.get(row.id);
    if (vector === undefined) continue;
    rows[kept++] = row;
    vectors.push(vector);
  }
  rows.length = kept;
  if (wholeWiki && known.size > rows.length) {
    // Every chunk of the wiki was just read: forget the deleted ones.
    const present = new Set(rows.map((row) => row.id));
    for (const id of known.keys()) if (!present.has(id)) known.delete(id);
  }
  return vectors;
}

function withinRetrievalTime<T>(work: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(RETRIEVAL_TIMEOUT_TEXT)), RETRIEVAL_TIMEOUT_MS);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

/** Positions of the nearest rows, best first; null when the question got no vector. */
async function vectorRanking(
  query: string,
  model: string,
  rows: KeywordRow[],
  wholeWiki: boolean,
): Promise<number[] | null> {
  const [queryVector] = await embedTexts([query], model);
  if (queryVector === undefined) return null;
  const candidates = await vectorsOf(rows, wholeWiki);
  const { indices } = await searchSimilarEmbeddings({
    request: { query_embedding: queryVector, candidates, top_k: VECTOR_CANDIDATE_K },
  });
  return indices;
}

/** The excerpts for a question, best first; none when retrieval is off, the query blank or the wiki empty. */
export async function searchWikiForQuery(query: string, options: SearchOptions = {}): Promise<WikiSnippet[]> {
  const trimmed = query.trim();
  if (trimmed === '') return [];
  const settings = await getInterviewSettings();
  if (!settings.ragEnabled) return [];
  const documentId = options.documentId ?? null;
  const rows = await getWikiChunkRows(documentId);
  if (rows.length === 0) return [];
  const vectorPositions = await withinRetrievalTime(
    vectorRanking(trimmed, settings.embeddingModel, rows, documentId === null),
  );
  // No vector for the question: nothing to rank against.
  if (vectorPositions === null) return [];
  const index = await findWikiIndexDocument();
  const aliasMap = index === null ? new Map() : buildAliasMap(parseWikiIndex(index.content));
  const aliasPaths = resolveAliasPathsForQuery(trimmed, aliasMap);
  const keywordPositions = rankKeywordRows(trimmed, rows, aliasPaths, KEYWORD_CANDIDATE_K);
  return fuseHybridRankings(rows, vectorPositions, keywordPositions, {
    topK: options.topK ?? DEFAULT_TOP_K,
    maxPerDocument: MAX_CHUNKS_PER_DOCUMENT,
  });
}

export function formatWikiSnippets(snippets: readonly WikiSnippet[]): string {
  const parts = snippets.map((s, i) => `[Prep ${i + 1}] ${s.documentTitle} (score ${s.score.toFixed(2)})\n${s.text}`);
  return ['Relevant prep document excerpts (use silently as factual grounding):', ...parts].join('\n\n');
}

export function publishRagSources(snippets: readonly WikiSnippet[]): void {
  window.dispatchEvent(new CustomEvent(RAG_EVENT, { detail: snippets }));
}

export function subscribeRagSources(callback: (snippets: WikiSnippet[]) => void): () => void {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<WikiSnippet[] | null | undefined>).detail;
    callback(detail ?? []);
  };
  window.addEventListener(RAG_EVENT, listener);
  return () => window.removeEventListener(RAG_EVENT, listener);
}
