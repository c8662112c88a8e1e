/**
 * The wiki excerpts for a question: every stored chunk is ranked once by the
 * cosine similarity of its vector to the question's (the back end's search)
 * and once by keywords over its path, title and opening text; the two
 * rankings are fused by reciprocal rank, at most two excerpts per document,
 * the best eight kept. The excerpts of each answer are announced in the page
 * so the listen panel can show their sources.
 */
import { searchSimilarEmbeddings, vectorJson, type VectorJson } from '../bridge';
import { getDatabase, type Database } from '../stores/database';
import { getInterviewSettings } from '../stores/profiles';
import { getWikiChunkContents, getWikiChunkRefs, type WikiChunk, type WikiChunkRef } from '../stores/wiki';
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

export type KeywordRow = Omit<WikiChunk, 'embedding'>;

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

// ---- Stored chunks ---------------------------------------------------------------------

interface ChunkContent {
  documentId: number;
  text: string;
  vector: VectorJson;
}

// Texts and stored vectors of the chunks this page has searched, by chunk id,
// per database handle. A vector is kept as the JSON text the database holds,
// checked once: it goes to the back end's search as it is, and reading ten
// thousand of them into numbers for every search would cost seconds. A chunk row is never rewritten in place (a document's
// chunks are replaced by deleting and inserting, and AUTOINCREMENT never hands
// out an id twice), so what was read once stays right for as long as the
// chunk exists: each search reads and checks only the chunks it has not seen.
// The document's title and source name come fresh with every search.
const chunkContents = new WeakMap<Database, Map<number, ChunkContent>>();

/**
 * The stored vector's text as it can be sent. A text in another form (white
 * space around it, say) is read and written again; one that is not JSON
 * raises JSON's own error.
 */
function storedVector(chunkId: number, text: string): VectorJson {
  const vector = vectorJson(text);
  if (vector !== null) return vector;
  const value: unknown = JSON.parse(text);
  const written = Array.isArray(value) ? vectorJson(JSON.stringify(value)) : null;
  if (written === null) throw new Error(`Stored embedding of chunk ${chunkId} is not a list of numbers`);
  return written;
}

/**
 * The chunks of `refs` with their texts, and their vectors, both in the order
 * of `refs`; chunks deleted since the refs were read are left out.
 */
async function loadChunks(
  refs: readonly WikiChunkRef[],
  documentId: number | null,
): Promise<{ rows: KeywordRow[]; vectors: VectorJson[] }> {
  const db = await getDatabase();
  let known = chunkContents.get(db);
  if (known === undefined) {
    known = new Map();
    chunkContents.set(db, known);
  }
  const missing = refs.filter((ref) => !known.has(ref.id));
  const documentOf = new Map(missing.map((ref) => [ref.id, ref.document_id]));
  for (const { id, text, embedding } of await getWikiChunkContents(missing.map((ref) => ref.id))) {
    const chunkId = Number(id);
    known.set(chunkId, { documentId: documentOf.get(chunkId)!, text, vector: storedVector(chunkId, embedding) });
  }
  const rows: KeywordRow[] = [];
  const vectors: VectorJson[] = [];
  for (const ref of refs) {
    const content = known.get(ref.id);
    if (content === undefined) continue;
    rows.push({ ...ref, text: content.text });
    vectors.push(content.vector);
  }
  // Every chunk of the scope (the wiki, or one document) was just listed:
  // forget the scope's deleted ones, so replaced chunks do not pile up.
  const present = new Set(rows.map((row) => row.id));
  for (const [id, content] of known) {
    if ((documentId === null || content.documentId === documentId) && !present.has(id)) known.delete(id);
  }
  return { rows, vectors };
}

function withinRetrievalTime<T>(work: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(RETRIEVAL_TIMEOUT_TEXT)), RETRIEVAL_TIMEOUT_MS);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

/**
 * The chunks with their texts and the positions of the nearest ones, best
 * first; null when the question got no vector.
 */
async function vectorRanking(
  query: string,
  model: string,
  refs: readonly WikiChunkRef[],
  documentId: number | null,
): Promise<{ rows: KeywordRow[]; positions: number[] } | null> {
  const [queryVector] = await embedTexts([query], model);
  if (queryVector === undefined) return null;
  const { rows, vectors } = await loadChunks(refs, documentId);
  const { indices } = await searchSimilarEmbeddings({
    request: { query_embedding: queryVector, candidates: vectors, top_k: VECTOR_CANDIDATE_K },
  });
  return { rows, positions: indices };
}

/** The excerpts for a question, best first; none when retrieval is off, the query blank or the wiki empty. */
export async function searchWikiForQuery(query: string, options: SearchOptions = {}): Promise<WikiSnippet[]> {
  const trimmed = query.trim();
  if (trimmed === '') return [];
  const settings = await getInterviewSettings();
  if (!settings.ragEnabled) return [];
  const documentId = options.documentId ?? null;
  const refs = await getWikiChunkRefs(documentId);
  if (refs.length === 0) return [];
  const ranked = await withinRetrievalTime(vectorRanking(trimmed, settings.embeddingModel, refs, documentId));
  // No vector for the question: nothing to rank against.
  if (ranked === null) return [];
  const index = await findWikiIndexDocument();
  const aliasMap = index === null ? new Map() : buildAliasMap(parseWikiIndex(index.content));
  const aliasPaths = resolveAliasPathsForQuery(trimmed, aliasMap);
  const keywordPositions = rankKeywordRows(trimmed, ranked.rows, aliasPaths, KEYWORD_CANDIDATE_K);
  return fuseHybridRankings(ranked.rows, ranked.positions, keywordPositions, {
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
