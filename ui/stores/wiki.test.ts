import { describe, expect, it } from 'vitest';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import {
  chunkText,
  createWikiDocument,
  deleteWikiDocument,
  getAiUsageSummary,
  getAllWikiDocuments,
  getWikiChunkCount,
  getWikiChunks,
  getWikiDocumentBySourceName,
  hashContent,
  isLocalEmbeddingModel,
  replaceWikiChunks,
  updateWikiDocumentContent,
  upsertWikiDocumentBySource,
} from './wiki';

/** The SQL statements the store sent, in order, with their values. */
function statements(backend: BackendStandIn): [string, unknown[]][] {
  return backend.calls
    .filter((c) => c.cmd === 'plugin:sql|execute' || c.cmd === 'plugin:sql|select')
    .map((c) => [String(c.args.query), (c.args.values as unknown[]) ?? []]);
}

const writes = (backend: BackendStandIn) => backend.callsOf('plugin:sql|execute').map((a) => String(a.query));

function setUpdatedAt(backend: BackendStandIn, id: number, when: string): void {
  backend.db.prepare('UPDATE wiki_documents SET updated_at = ? WHERE id = ?').run(when, id);
}

describe('hashContent', () => {
  it.each([
    ['abc', 'hb873285'],
    ['', 'h1505'],
    // One character outside the basic plane hashes as its two UTF-16 units
    // (by code point it would be h343a5).
    ['\u{1F600}', 'h50fe98'],
  ])('%j hashes to %s', (text, hash) => {
    expect(hashContent(text)).toBe(hash);
  });
});

describe('chunkText', () => {
  const text = (n: number) => Array.from({ length: n }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');

  it.each([
    [2000, [[0, 2000]]],
    [
      2001,
      [
        [0, 2000],
        [1800, 2001],
      ],
    ],
    [
      3800,
      [
        [0, 2000],
        [1800, 3800],
      ],
    ],
    [
      3801,
      [
        [0, 2000],
        [1800, 3800],
        [3600, 3801],
      ],
    ],
  ])('cuts %i characters into the windows %j', (n, windows) => {
    const whole = text(n);
    expect(chunkText(whole)).toEqual(windows.map(([s, e]) => whole.slice(s, e)));
  });

  it('gives nothing for white space only, and the same chunks for CR LF and LF files', () => {
    expect(chunkText(' \n\r\n\t ')).toEqual([]);
    const lines = Array.from({ length: 400 }, (_, i) => `line ${i}`);
    expect(chunkText(`\r\n${lines.join('\r\n')}\r\n`)).toEqual(chunkText(lines.join('\n')));
    expect(chunkText(lines.join('\n'))).toHaveLength(2);
  });
});

describe('isLocalEmbeddingModel', () => {
  it.each([
    ['sentence-transformers/all-MiniLM-L6-v2', true],
    ['  ALL-minilm-L6-v2 ', true],
    ['local:my-model', true],
    ['text-embedding-3-small', false],
    ['minilm', false],
  ])('%j → %s', (name, local) => {
    expect(isLocalEmbeddingModel(name)).toBe(local);
  });
});

describe('wiki documents', () => {
  it('creates trimmed, with the source name given (even empty) or else the title, and the hash of the stored text', async () => {
    installBackendStandIn();
    const notes = await createWikiDocument({ title: ' Notes ', content: '\n body \n' });
    expect(notes).toMatchObject({
      title: 'Notes',
      source_name: 'Notes',
      content: 'body',
      content_hash: hashContent('body'),
    });
    expect(notes.created_at).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    const unnamed = await createWikiDocument({ title: 'T', content: 'x', sourceName: '  ' });
    expect(unnamed.source_name).toBe('');
    const filed = await createWikiDocument({ title: 'T', content: 'x', sourceName: ' a/b.md ' });
    expect(filed.source_name).toBe('a/b.md');
    expect(await getWikiDocumentBySourceName('  a/b.md ')).toMatchObject({ id: filed.id });
    expect(await getWikiDocumentBySourceName('missing')).toBeNull();
  });

  it.each([
    ['a blank title (checked first)', { title: ' ', content: ' ' }, 'Document title cannot be empty'],
    ['a blank content', { title: 'T', content: '\n' }, 'Document content cannot be empty'],
  ])('refuses %s before any write', async (_, input, message) => {
    const backend = installBackendStandIn();
    await expect(createWikiDocument(input)).rejects.toThrow(message);
    expect(writes(backend)).toEqual([]);
  });

  it('updates content, hash and, when one is given, the title; an unknown id ends in an error', async () => {
    const backend = installBackendStandIn();
    const doc = await createWikiDocument({ title: 'Old', content: 'one' });
    setUpdatedAt(backend, doc.id, '2000-01-01 00:00:00');
    const updated = await updateWikiDocumentContent(doc.id, { content: ' two ' });
    expect(updated).toMatchObject({ title: 'Old', content: 'two', content_hash: hashContent('two') });
    expect(updated.updated_at > '2000-01-01 00:00:00').toBe(true);
    expect(await updateWikiDocumentContent(doc.id, { content: 'three', title: ' New ' })).toMatchObject({
      title: 'New',
    });
    await expect(updateWikiDocumentContent(doc.id, { content: ' ' })).rejects.toThrow('Document content cannot be empty');
    await expect(updateWikiDocumentContent(999, { content: 'x' })).rejects.toThrow('Wiki document not found after update');
  });

  it('upserts by source: creates, skips unchanged content (a trailing line break included) without writing, updates changed', async () => {
    const backend = installBackendStandIn();
    const first = await upsertWikiDocumentBySource({
      title: 'kafka',
      sourceName: ' projects/kafka.md ',
      content: 'Kafka\n',
    });
    expect(first).toEqual({ documentId: 1, chunkCount: 0, skipped: false });
    const before = writes(backend).length;
    expect(
      await upsertWikiDocumentBySource({ title: 'kafka', sourceName: 'projects/kafka.md', content: 'Kafka\n\n' }),
    ).toEqual({
      documentId: 1,
      chunkCount: 0,
      skipped: true,
    });
    expect(writes(backend).length).toBe(before);
    expect(
      await upsertWikiDocumentBySource({ title: ' Kafka 2 ', sourceName: 'projects/kafka.md', content: 'Kafka v2' }),
    ).toEqual({
      documentId: 1,
      chunkCount: 0,
      skipped: false,
    });
    expect(await getAllWikiDocuments()).toMatchObject([
      { id: 1, title: 'Kafka 2', source_name: 'projects/kafka.md', content_hash: hashContent('Kafka v2') },
    ]);
  });

  it('replaces chunks: delete, inserts in order with the vector as JSON text, then the document touched', async () => {
    const backend = installBackendStandIn();
    const a = await createWikiDocument({ title: 'A', content: 'a', sourceName: 'a.md' });
    const b = await createWikiDocument({ title: 'B', content: 'b', sourceName: 'b.md' });
    await replaceWikiChunks(b.id, [{ chunkIndex: 0, text: 'b0', embedding: [1] }]);
    setUpdatedAt(backend, a.id, '2000-01-01 00:00:00');
    backend.calls.length = 0;
    await replaceWikiChunks(a.id, [
      { chunkIndex: 1, text: 'a1', embedding: [0.5, -2] },
      { chunkIndex: 0, text: 'a0', embedding: [0.1, 1e-7] },
    ]);
    expect(statements(backend)).toEqual([
      ['DELETE FROM wiki_chunks WHERE document_id = ?', [a.id]],
      [
        'INSERT INTO wiki_chunks (document_id, chunk_index, text, embedding) VALUES (?, ?, ?, ?)',
        [a.id, 1, 'a1', '[0.5,-2]'],
      ],
      [
        'INSERT INTO wiki_chunks (document_id, chunk_index, text, embedding) VALUES (?, ?, ?, ?)',
        [a.id, 0, 'a0', '[0.1,1e-7]'],
      ],
      ["UPDATE wiki_documents SET updated_at = datetime('now') WHERE id = ?", [a.id]],
    ]);
    const doc = { document_title: 'A', source_name: 'a.md' };
    expect((await getWikiChunks(a.id)).map((c) => [c.chunk_index, c.text, c.embedding, c.document_title])).toEqual([
      [0, 'a0', '[0.1,1e-7]', 'A'],
      [1, 'a1', '[0.5,-2]', 'A'],
    ]);
    expect(await getWikiChunks()).toMatchObject([
      { id: 1, text: 'b0', document_title: 'B', source_name: 'b.md' },
      { id: 2, text: 'a1', ...doc },
      { id: 3, text: 'a0', ...doc },
    ]);
    expect((await getAllWikiDocuments())[0]!.id).toBe(a.id);
    expect(await getWikiChunkCount()).toBe(3);
  });

  it('deletes the chunks, then the document; an unknown document is an error', async () => {
    const backend = installBackendStandIn();
    const doc = await createWikiDocument({ title: 'A', content: 'a' });
    await replaceWikiChunks(doc.id, [{ chunkIndex: 0, text: 'a', embedding: [1] }]);
    backend.calls.length = 0;
    await deleteWikiDocument(doc.id);
    expect(writes(backend)).toEqual([
      'DELETE FROM wiki_chunks WHERE document_id = ?',
      'DELETE FROM wiki_documents WHERE id = ?',
    ]);
    expect(await getWikiChunkCount()).toBe(0);
    await expect(deleteWikiDocument(doc.id)).rejects.toThrow('Wiki document not found');
  });
});

describe('usage summary', () => {
  const NOW = 1_700_000_000_000;
  const DAY = 86_400_000;

  it('is all zeros without rows', async () => {
    installBackendStandIn();
    expect(await getAiUsageSummary(NOW)).toEqual({
      totalRequests: 0,
      totalInputTokens: 0,
      totalOutputTokens: 0,
      totalEstimatedCostUsd: 0,
      last7DaysCostUsd: 0,
      byModel: [],
      recent: [],
    });
  });

  it('reads the newest 500 rows: totals, the 7-day window, models by cost with ties in first-seen order, the 12 newest', async () => {
    const backend = installBackendStandIn();
    const insert = backend.db.prepare(
      'INSERT INTO ai_usage_events (created_at, provider_id, model_id, source, input_tokens, output_tokens, estimated_cost_usd, had_image) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
    );
    // 100 old rows that must not be read: a costly model of their own.
    for (let i = 0; i < 100; i++) insert.run(NOW - 1000 * DAY - i, 'p', 'old', 'chat', 1000, 1000, 100, 0);
    // 500 rows, newest first by index: "c" costs most, then "b", then "a".
    for (let i = 0; i < 500; i++) {
      const model = i % 5 === 0 ? 'c' : i % 2 === 0 ? 'b' : 'a';
      const cost = model === 'c' ? 1 : model === 'b' ? 0.125 : 0.1;
      insert.run(NOW - i * DAY, 'p', model, 'chat', 2, 3, cost, i === 1 ? 1 : 0);
    }
    const summary = await getAiUsageSummary(NOW);
    expect(summary).toMatchObject({ totalRequests: 500, totalInputTokens: 1000, totalOutputTokens: 1500 });
    expect(summary.totalEstimatedCostUsd).toBeCloseTo(100 + 200 * 0.125 + 200 * 0.1, 9);
    // Rows 0 to 7 are within 7 days: 0 and 5 of "c", 2, 4 and 6 of "b", 1, 3 and 7 of "a".
    expect(summary.last7DaysCostUsd).toBeCloseTo(2 * 1 + 3 * 0.125 + 3 * 0.1, 9);
    expect(summary.byModel.map((m) => [m.modelId, m.requests])).toEqual([
      ['c', 100],
      ['b', 200],
      ['a', 200],
    ]);
    expect(summary.recent).toHaveLength(12);
    expect(summary.recent[0]).toEqual({
      id: 101,
      createdAt: NOW,
      providerId: 'p',
      modelId: 'c',
      source: 'chat',
      inputTokens: 2,
      outputTokens: 3,
      estimatedCostUsd: 1,
      hadImage: false,
    });
    expect(summary.recent[1]!.hadImage).toBe(true);
    expect(summary.recent[11]!.createdAt).toBe(NOW - 11 * DAY);
  });

  it('keeps the first-seen order of models with equal costs', async () => {
    const backend = installBackendStandIn();
    const insert = backend.db.prepare(
      'INSERT INTO ai_usage_events (created_at, provider_id, model_id, source, estimated_cost_usd) VALUES (?, ?, ?, ?, ?)',
    );
    insert.run(NOW - 3, 'p', 'x', 's', 0.5);
    insert.run(NOW - 2, 'q', 'x', 's', 0.5);
    insert.run(NOW - 1, 'p', 'y', 's', 0.5);
    const summary = await getAiUsageSummary(NOW);
    expect(summary.byModel.map((m) => `${m.providerId}/${m.modelId}`)).toEqual(['p/y', 'q/x', 'p/x']);
  });
});
