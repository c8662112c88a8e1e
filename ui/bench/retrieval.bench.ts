/**
 * The page's side of a wiki search over 10,000 stored chunks of 384
 * components: read the rows, read and check the stored vector texts, write
 * the search's argument, rank by keywords and fuse, on the real schema
 * (SQLite through the stand-in SQL facility, whose answers cross as JSON like
 * the program's).
 *
 * The similarity search itself is answered at once with a fixed ranking (its
 * argument text is not read): the back end's command has its own benchmark,
 * and bench/page_search.py measures the whole search in the real program.
 *
 * Run: npx vitest bench --run bench/retrieval (in ui/).
 */
import { afterAll, beforeAll, bench, describe } from 'vitest';
import {
  fuseHybridRankings,
  KEYWORD_CANDIDATE_K,
  MAX_CHUNKS_PER_DOCUMENT,
  rankKeywordRows,
  searchWikiForQuery,
} from '../knowledge/retrieval';
import { resetDatabaseForTests } from '../stores/database';
import { getWikiChunkContents, getWikiChunkRefs, getWikiChunks, type WikiChunk } from '../stores/wiki';
import { installBackendStandIn } from '../testing/backend';
import { openTestDatabase } from '../testing/sqlite';
import { searchSimilarEmbeddings } from '../bridge';
import { uninstallBridgeStandIn } from '../bridge/testing';
import { vectorJson, type VectorJson } from '../bridge/vectorJson';

const CHUNKS = 10_000;
const DIMENSIONS = 384;
const CHUNKS_PER_DOCUMENT = 20;
const QUERY = 'Tell me about the Kafka migration project and the consumer lag';

// A fixed pseudo-random sequence, so every run ranks the same corpus.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const WORDS =
  'kafka migration project consumer lag redis cache latency service team design review incident scale queue stream'.split(
    ' ',
  );

function vector(next: () => number): number[] {
  // Float32 components widened to doubles, as the on-device model gives them.
  const v = Array.from({ length: DIMENSIONS }, () => Math.fround(next() * 2 - 1));
  const norm = Math.hypot(...v);
  return v.map((x) => Math.fround(x / norm));
}

function corpus() {
  const db = openTestDatabase();
  const next = random(7);
  const addDocument = db.prepare(
    'INSERT INTO wiki_documents (title, source_name, content, content_hash) VALUES (?, ?, ?, ?)',
  );
  const addChunk = db.prepare('INSERT INTO wiki_chunks (document_id, chunk_index, text, embedding) VALUES (?, ?, ?, ?)');
  db.transaction(() => {
    for (let d = 0; d < CHUNKS / CHUNKS_PER_DOCUMENT; d++) {
      const title = `${WORDS[d % WORDS.length]} notes ${d}`;
      const documentId = addDocument.run(title, `topics/${title.replaceAll(' ', '-')}.md`, 'x', 'h0').lastInsertRowid;
      for (let c = 0; c < CHUNKS_PER_DOCUMENT; c++) {
        const words = Array.from({ length: 300 }, () => WORDS[Math.floor(next() * WORDS.length)]);
        addChunk.run(documentId, c, words.join(' ').slice(0, 2000), JSON.stringify(vector(next)));
      }
    }
  })();
  db.prepare("UPDATE interview_settings SET embedding_model = 'text-embedding-3-small'").run();
  return db;
}

const db = corpus();
const queryVector = vector(random(11));
const ranking = { indices: Array.from({ length: 20 }, (_, i) => i * 97), scores: Array<number>(20).fill(0.5) };
let rows: Omit<WikiChunk, 'embedding'>[] = [];
let candidates: number[][] = [];
let texts: VectorJson[] = [];

/** A freshly loaded page: a new database handle, nothing parsed yet. */
function install(): void {
  resetDatabaseForTests();
  installBackendStandIn({
    db,
    argumentsAsGiven: ['search_similar_embeddings'],
    commands: {
      embeddings_via_backend: () => [queryVector],
      search_similar_embeddings: () => ranking,
    },
  });
}

beforeAll(async () => {
  install();
  const chunks = await getWikiChunks();
  rows = chunks.map(({ embedding: _, ...row }) => row);
  candidates = chunks.map((c) => JSON.parse(c.embedding) as number[]);
  texts = chunks.map((c) => vectorJson(c.embedding)!);
});

afterAll(() => {
  uninstallBridgeStandIn();
  resetDatabaseForTests();
});

const once = { iterations: 5, warmupIterations: 1, time: 1, warmupTime: 1, throws: true };

describe('page-side wiki search, 10,000 chunks × 384', () => {
  bench(
    'first search of the page (every stored vector read and checked)',
    async () => {
      // Setting up the stand-in costs microseconds next to the search.
      install();
      await searchWikiForQuery(QUERY);
    },
    once,
  );

  bench(
    'later searches (vectors already read)',
    async () => {
      // The warm-up run reads the vectors of this page.
      await searchWikiForQuery(QUERY);
    },
    once,
  );
});

describe('its parts', () => {
  bench(
    'list the chunks (ids and documents)',
    async () => {
      await getWikiChunkRefs();
    },
    once,
  );

  bench(
    'read the texts and stored vectors of every chunk',
    async () => {
      await getWikiChunkContents(rows.map((r) => r.id));
    },
    once,
  );

  const stored = db.prepare('SELECT embedding FROM wiki_chunks ORDER BY id').pluck().all() as string[];
  bench(
    'check the stored vector texts (what the page does)',
    () => {
      for (const text of stored) vectorJson(text);
    },
    once,
  );

  bench(
    'parse the stored vector texts (what the page no longer does)',
    () => {
      for (const text of stored) JSON.parse(text);
    },
    once,
  );

  bench(
    'rank by keywords and fuse',
    () => {
      const keyword = rankKeywordRows(QUERY, rows, [], KEYWORD_CANDIDATE_K);
      fuseHybridRankings(rows, ranking.indices, keyword, { topK: 8, maxPerDocument: MAX_CHUNKS_PER_DOCUMENT });
    },
    once,
  );

  bench(
    'the search argument written from the stored texts (what the page sends)',
    async () => {
      // The stand-in takes the text without reading it.
      await searchSimilarEmbeddings({ request: { query_embedding: queryVector, candidates: texts, top_k: 20 } });
    },
    once,
  );

  bench(
    'the search argument written from parsed vectors (what the page no longer sends)',
    () => {
      JSON.stringify({ request: { query_embedding: queryVector, candidates, top_k: 20 } });
    },
    once,
  );
});
