import { afterEach, describe, expect, it, vi } from 'vitest';
import { updateInterviewSettings } from '../stores/profiles';
import { createWikiDocument, getWikiChunks, getWikiDocumentBySourceName, LOCAL_EMBEDDING_MODEL } from '../stores/wiki';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import {
  embedAndStoreChunks,
  embedTexts,
  ensureLocalEmbeddingModel,
  ingestWikiDocument,
  ingestWikiDocumentBySource,
  MODEL_DOWNLOAD_TEXT,
  syncWikiFilesByPath,
} from './embedding';
import { getWikiIndexRoutingPrompt } from './wikiIndex';

const LOCAL = LOCAL_EMBEDDING_MODEL;
const CLOUD = 'text-embedding-3-small';

/** Text that chunkText cuts into exactly `n` chunks. */
function textOfChunks(n: number): string {
  return 'x'.repeat(2000 + (n - 1) * 1800);
}

async function useModel(model: string): Promise<void> {
  await updateInterviewSettings({ embeddingModel: model });
}

const storedTexts = async (documentId: number) => (await getWikiChunks(documentId)).map((c) => c.text);

/** Answers the embedding command with a one-component vector per text, its length. */
function lengthVectors(backend: BackendStandIn, cmd: 'create_local_embeddings' | 'embeddings_via_backend') {
  backend.handle(cmd, (args) => {
    const texts =
      cmd === 'create_local_embeddings' ? (args.request as { texts: string[] }).texts : (args.texts as string[]);
    return texts.map((t) => [t.length]);
  });
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('embedTexts', () => {
  it('asks nothing for no texts, prepares the local model once per page, and sends other models to the service', async () => {
    const backend = installBackendStandIn();
    expect(await embedTexts([], LOCAL)).toEqual([]);
    expect(backend.calls).toEqual([]);

    const progress: string[] = [];
    expect(await embedTexts(['a'], LOCAL, (t) => progress.push(t))).toHaveLength(1);
    expect(await embedTexts(['b', 'c'], ' all-MiniLM-L6-v2 ', (t) => progress.push(t))).toHaveLength(2);
    expect(progress).toEqual([MODEL_DOWNLOAD_TEXT]);
    expect(backend.callsOf('ensure_local_embedding_model')).toHaveLength(1);
    expect(backend.callsOf('create_local_embeddings')).toEqual([
      { request: { texts: ['a'] } },
      { request: { texts: ['b', 'c'] } },
    ]);

    await embedTexts(['q'], CLOUD);
    expect(backend.callsOf('embeddings_via_backend')).toEqual([{ texts: ['q'], model: CLOUD }]);
  });

  it('passes the back end error texts through unchanged', async () => {
    const backend = installBackendStandIn();
    backend.handle('embeddings_via_backend', () => {
      throw 'quota_exceeded';
    });
    backend.handle('create_local_embeddings', () => {
      throw 'Local embedding failed: input too long';
    });
    await expect(embedTexts(['q'], CLOUD)).rejects.toBe('quota_exceeded');
    await expect(embedTexts(['q'], LOCAL)).rejects.toBe('Local embedding failed: input too long');
  });

  it('prepares the model again after a failed preparation, announcing the download again', async () => {
    const backend = installBackendStandIn();
    let fail = true;
    backend.handle('ensure_local_embedding_model', () => {
      if (fail) throw 'Embedding model download task failed: network unreachable';
      return null;
    });
    const progress: string[] = [];
    const first = ensureLocalEmbeddingModel((t) => progress.push(t));
    const shared = ensureLocalEmbeddingModel((t) => progress.push(t));
    await expect(first).rejects.toBe('Embedding model download task failed: network unreachable');
    await expect(shared).rejects.toBe('Embedding model download task failed: network unreachable');
    fail = false;
    await ensureLocalEmbeddingModel((t) => progress.push(t));
    await ensureLocalEmbeddingModel((t) => progress.push(t));
    expect(progress).toEqual([MODEL_DOWNLOAD_TEXT, MODEL_DOWNLOAD_TEXT]);
    expect(backend.callsOf('ensure_local_embedding_model')).toHaveLength(2);
  });
});

describe('embedAndStoreChunks', () => {
  it('embeds 35 chunks in batches of 16, 16 and 3, reporting each, and stores them in order', async () => {
    const backend = installBackendStandIn();
    lengthVectors(backend, 'embeddings_via_backend');
    const doc = await createWikiDocument({ title: 'Big', content: 'old' });
    const progress: string[] = [];
    expect(await embedAndStoreChunks(doc.id, textOfChunks(35), CLOUD, (t) => progress.push(t))).toBe(35);
    expect(backend.callsOf('embeddings_via_backend').map((a) => (a.texts as string[]).length)).toEqual([16, 16, 3]);
    expect(progress).toEqual([
      'Embedding chunks 1–16 of 35…',
      'Embedding chunks 17–32 of 35…',
      'Embedding chunks 33–35 of 35…',
    ]);
    const chunks = await getWikiChunks(doc.id);
    expect(chunks.map((c) => c.chunk_index)).toEqual([...Array(35).keys()]);
    expect(chunks.at(-1)!.embedding).toBe(`[${chunks.at(-1)!.text.length}]`);
  });

  it('stores nothing when an embedding fails or the count differs, keeping the previous chunks', async () => {
    const backend = installBackendStandIn();
    const doc = await createWikiDocument({ title: 'Doc', content: 'old' });
    await embedAndStoreChunks(doc.id, 'old', CLOUD);
    let batches = 0;
    backend.handle('embeddings_via_backend', (args) => {
      batches += 1;
      if (batches === 2) throw 'Server error (500): boom';
      return (args.texts as string[]).map(() => [1]);
    });
    await expect(embedAndStoreChunks(doc.id, textOfChunks(20), CLOUD)).rejects.toBe('Server error (500): boom');
    expect(await storedTexts(doc.id)).toEqual(['old']);

    backend.handle('embeddings_via_backend', () => [[1]]);
    await expect(embedAndStoreChunks(doc.id, textOfChunks(2), CLOUD)).rejects.toThrow(
      'Embedding count did not match chunk count',
    );
    expect(await storedTexts(doc.id)).toEqual(['old']);
    await expect(embedAndStoreChunks(doc.id, ' \n ', CLOUD)).rejects.toThrow(
      'No text chunks were generated from this document',
    );
  });
});

describe('ingestion', () => {
  it('ingests a new document with the model of the settings and no progress', async () => {
    const backend = installBackendStandIn();
    await useModel(LOCAL);
    const result = await ingestWikiDocument({ title: 'Notes', content: ' hello ', onProgress: () => {} });
    expect(result).toEqual({ documentId: 1, chunkCount: 1 });
    expect(backend.callsOf('create_local_embeddings')).toEqual([{ request: { texts: ['hello'] } }]);
    expect(await getWikiDocumentBySourceName('Notes')).toMatchObject({ id: 1 });
  });

  it('skips an unchanged file without embedding, and re-embeds a changed one with progress', async () => {
    const backend = installBackendStandIn();
    const input = { title: 'kafka', sourceName: 'projects/kafka.md', content: 'Kafka\n' };
    expect(await ingestWikiDocumentBySource(input)).toEqual({ documentId: 1, chunkCount: 1, skipped: false });
    expect(await ingestWikiDocumentBySource(input)).toEqual({ documentId: 1, chunkCount: 0, skipped: true });
    expect(backend.callsOf('embeddings_via_backend')).toHaveLength(1);
    const progress: string[] = [];
    await ingestWikiDocumentBySource({ ...input, content: 'Kafka 2', onProgress: (t) => progress.push(t) });
    expect(progress).toEqual(['Embedding chunks 1–1 of 1…']);
    expect(await storedTexts(1)).toEqual(['Kafka 2']);
  });

  it.each([
    ['an embedding', 'embeddings_via_backend', 'Server error (500): boom'],
    ['a chunk replacement', 'plugin:sql|execute', 'error returned from database: (code: 19) constraint failed'],
  ])('retries the same content on the next import after %s failed', async (_, cmd, failure) => {
    const backend = installBackendStandIn();
    const input = { title: 'kafka', sourceName: 'projects/kafka.md', content: 'Kafka' };
    await ingestWikiDocumentBySource(input);
    let failing = true;
    const execute = backend.sql.execute.bind(backend.sql);
    const embed = (texts: string[]) => texts.map(() => [1]);
    backend.handle(cmd, (args) => {
      const failsHere = cmd !== 'plugin:sql|execute' || String(args.query).startsWith('INSERT INTO wiki_chunks');
      if (failing && failsHere) throw failure;
      if (cmd === 'embeddings_via_backend') return embed(args.texts as string[]);
      return execute(String(args.db), String(args.query), args.values as unknown[]);
    });
    const changed = { ...input, content: 'Kafka 2' };
    await expect(ingestWikiDocumentBySource(changed)).rejects.toBe(failure);
    expect((await getWikiDocumentBySourceName('projects/kafka.md'))!.content_hash).toBe('');
    failing = false;
    expect(await ingestWikiDocumentBySource(changed)).toEqual({ documentId: 1, chunkCount: 1, skipped: false });
    expect(await storedTexts(1)).toEqual(['Kafka 2']);
  });

  it('never interleaves two ingestions of one document', async () => {
    const backend = installBackendStandIn();
    // The long document's batches are slow, the short one's answer is quick:
    // run side by side, the short one would finish first and be overwritten.
    backend.handle('embeddings_via_backend', async (args) => {
      const texts = args.texts as string[];
      await new Promise((resolve) => setTimeout(resolve, texts.length > 1 ? 5 : 0));
      return texts.map((t) => [t.length]);
    });
    const long = ingestWikiDocumentBySource({ title: 'k', sourceName: 'k.md', content: textOfChunks(20) });
    const short = ingestWikiDocumentBySource({ title: 'k', sourceName: ' k.md', content: 'short' });
    expect(await Promise.all([long, short])).toEqual([
      { documentId: 1, chunkCount: 20, skipped: false },
      { documentId: 1, chunkCount: 1, skipped: false },
    ]);
    expect(await storedTexts(1)).toEqual(['short']);
    expect(backend.db.prepare('SELECT COUNT(*) AS n FROM wiki_documents').get()).toEqual({ n: 1 });
  });

  it('forgets the routing block when an index document is ingested', async () => {
    const backend = installBackendStandIn();
    const index = (alias: string) =>
      `| Page | Notes | Aliases |\n|---|---|---|\n| [Kafka](projects/kafka.md) | x | ${alias} |`;
    await ingestWikiDocumentBySource({ title: '_index', sourceName: '_index.md', content: index('kf') });
    expect(await getWikiIndexRoutingPrompt()).toContain('(also: kafka, kafka, kf)');
    // Changed behind the store's back, hash kept: only the ingestion may refresh the block.
    backend.db.prepare('UPDATE wiki_documents SET content = ?').run(index('qq'));
    expect(await getWikiIndexRoutingPrompt()).toContain('kf)');
    await ingestWikiDocument({ title: 'Index', sourceName: 'notes\\index.md', content: index('zz') });
    expect(await getWikiIndexRoutingPrompt()).toContain('(also: kafka, kafka, qq)');
  });
});

describe('syncWikiFilesByPath', () => {
  it('reads nothing for no paths', async () => {
    const backend = installBackendStandIn();
    expect(await syncWikiFilesByPath([], '/wiki')).toEqual({ updated: 0, skipped: 0, failed: 0, totalChunks: 0 });
    expect(backend.calls).toEqual([]);
  });

  it('re-imports the changed files, counts skipped, deleted and failed ones, and goes on after a failure', async () => {
    const backend = installBackendStandIn({
      state: { wikiFolders: { '/wiki': { 'a.md': 'A', 'sub/B.MD': textOfChunks(2), 'c.md': 'C' } } },
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await syncWikiFilesByPath(['./a.md', 'sub\\B.MD', 'gone.md'], ' /wiki ')).toEqual({
      updated: 2,
      skipped: 0,
      failed: 0,
      totalChunks: 3,
    });
    expect(backend.callsOf('read_wiki_files')).toEqual([{ path: '/wiki', relativePaths: ['a.md', 'sub/B.MD', 'gone.md'] }]);
    expect(await getWikiDocumentBySourceName('sub/B.MD')).toMatchObject({ title: 'B' });

    backend.handle('embeddings_via_backend', () => {
      throw 'Failed to make embeddings request: connection refused';
    });
    expect(await syncWikiFilesByPath(['a.md', 'c.md', 'sub/B.MD'], '/wiki')).toEqual({
      updated: 0,
      skipped: 2,
      failed: 1,
      totalChunks: 0,
    });
    expect(log).toHaveBeenCalledWith(
      'Failed to sync wiki file c.md:',
      'Failed to make embeddings request: connection refused',
    );
  });

  it('fails as a whole when a file cannot be read', async () => {
    const backend = installBackendStandIn();
    backend.handle('read_wiki_files', () => {
      throw 'Failed to read a.md: Permission denied';
    });
    await expect(syncWikiFilesByPath(['a.md'], '/wiki')).rejects.toBe('Failed to read a.md: Permission denied');
  });
});
