import { afterEach, describe, expect, it, vi } from 'vitest';
import { updateInterviewSettings } from '../stores/profiles';
import { createWikiDocument, replaceWikiChunks } from '../stores/wiki';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import {
  buildAliasMap,
  findWikiIndexDocument,
  formatWikiSnippets,
  fuseHybridRankings,
  getWikiIndexRoutingPrompt,
  invalidateWikiIndexCache,
  isWikiIndexSource,
  parseWikiIndex,
  publishRagSources,
  RAG_EVENT,
  rankKeywordRows,
  resolveAliasPathsForQuery,
  RETRIEVAL_TIMEOUT_TEXT,
  rrfContribution,
  scoreKeywordRow,
  searchWikiForQuery,
  subscribeRagSources,
  tokenizeQuery,
  type KeywordRow,
  type WikiSnippet,
} from './retrieval';

afterEach(() => {
  vi.useRealTimers();
});

function row(id: number, documentId: number, extra: Partial<KeywordRow> = {}): KeywordRow {
  return {
    id,
    document_id: documentId,
    chunk_index: 0,
    text: `chunk ${id}`,
    document_title: `Doc ${documentId}`,
    source_name: `doc-${documentId}.md`,
    ...extra,
  };
}

describe('tokenizeQuery', () => {
  it.each([
    ['Tell me about the Kafka migration project?', ['kafka', 'migration', 'project']],
    ['SQL or DB?', ['sql']],
    ['kafka, KAFKA & re-design_v2', ['kafka', 'kafka', 're-design', 'v2'].filter((t) => t.length > 2)],
    ['  ', []],
  ])('%j → %j', (query, terms) => {
    expect(tokenizeQuery(query)).toEqual(terms);
  });
});

describe('keyword ranking', () => {
  const kafka = row(1, 1, { source_name: 'projects/kafka.md', document_title: 'kafka', text: 'streams' });

  it('scores path +4, title +3, full text +1 per term, and +6 per alias path the path ends with', () => {
    expect(scoreKeywordRow(['kafka'], kafka, [])).toBe(8);
    expect(scoreKeywordRow(['kafka'], kafka, ['Projects/Kafka.md'])).toBe(14);
    expect(scoreKeywordRow(['kafka', 'kafka'], kafka, [])).toBe(16);
    expect(scoreKeywordRow([], kafka, ['projects/kafka.md'])).toBe(0);
    // The path is the title when there is no source name, with "\" as "/".
    const untitled = row(2, 2, { source_name: undefined as unknown as string, document_title: 'Notes\\Kafka' });
    expect(scoreKeywordRow(['kafka'], untitled, ['notes/kafka'])).toBe(4 + 3 + 1 + 6);
    // Only the first 1,200 characters of the text count.
    expect(scoreKeywordRow(['zebra'], row(3, 3, { text: `${'x'.repeat(1200)}zebra` }), [])).toBe(0);
    expect(scoreKeywordRow(['zebra'], row(3, 3, { text: `${'x'.repeat(1195)}zebra` }), [])).toBe(1);
  });

  it('drops rows scoring 0, keeps row order on equal scores and cuts at the limit', () => {
    const rows = [
      row(1, 1, { text: 'redis' }),
      row(2, 2, { text: 'kafka' }),
      row(3, 3, { document_title: 'kafka' }),
      row(4, 4, { text: 'kafka' }),
    ];
    expect(rankKeywordRows('kafka', rows, [], 20)).toEqual([2, 1, 3]);
    expect(rankKeywordRows('kafka', rows, [], 2)).toEqual([2, 1]);
    expect(rankKeywordRows('the and', rows, [], 20)).toEqual([]);
  });
});

describe('fuseHybridRankings', () => {
  const options = { topK: 8, maxPerDocument: 2 };

  it('adds 1/(61 + rank) per list; on equal scores a vector candidate precedes a keyword-only one', () => {
    const rows = [row(10, 1), row(11, 2), row(12, 3)];
    expect(rrfContribution(0)).toBe(1 / 61);
    const fused = fuseHybridRankings(rows, [0, 2], [1, 2], options);
    expect(fused.map((s) => [s.chunkId, s.score])).toEqual([
      [12, 1 / 62 + 1 / 62],
      [10, 1 / 61],
      [11, 1 / 61],
    ]);
    expect(fused[0]).toEqual({ chunkId: 12, documentId: 3, documentTitle: 'Doc 3', text: 'chunk 12', score: 2 / 62 });
  });

  it('takes at most two chunks of one document, skips missing rows and stops at topK', () => {
    const rows = [row(1, 1), row(2, 1), row(3, 1), row(4, 2), row(5, 3)];
    expect(fuseHybridRankings(rows, [0, 1, 2], [0, 1, 2], options).map((s) => s.chunkId)).toEqual([1, 2]);
    expect(fuseHybridRankings(rows, [9, 0, 3, 4], [], { ...options, topK: 2 }).map((s) => s.chunkId)).toEqual([1, 4]);
  });
});

describe('the index document', () => {
  const table = [
    '# Index',
    '| Page | Notes | Aliases |',
    '|------|-------|---------|',
    '| [Project X](./projects/project-x.md) | the big one | px, proj x, x |',
    '| [Again](projects\\project-x.md) | dup | again |',
    '| no link | a | b |',
    '| [Kafka](projects/Kafka.MD) extra | n | kfk |',
    '| [Short](s.md) | two cells |',
  ].join('\n');

  it('parses linked rows with three cells; the first row for a path wins', () => {
    expect(parseWikiIndex(table)).toEqual([
      { title: 'Project X', path: 'projects/project-x.md', aliases: ['project x', 'project-x', 'px', 'proj x'] },
      { title: 'Kafka', path: 'projects/Kafka.MD', aliases: ['kafka', 'kafka', 'kfk'] },
    ]);
  });

  it('resolves only single-term aliases of the query to their paths', () => {
    const map = buildAliasMap(parseWikiIndex(table));
    expect(resolveAliasPathsForQuery('What about px and proj x, or KFK?', map)).toEqual(['projects/Kafka.MD']);
    expect(resolveAliasPathsForQuery('the kafka work', map)).toEqual(['projects/Kafka.MD']);
    expect(resolveAliasPathsForQuery('project-x', map)).toEqual(['projects/project-x.md']);
  });

  it.each([
    ['_index.md', true],
    ['INDEX.md', true],
    ['Notes\\_Index.MD', true],
    ['a/index.md', true],
    ['reindex.md', false],
    ['index.markdown', false],
  ])('isWikiIndexSource(%j) is %s', (name, yes) => {
    expect(isWikiIndexSource(name)).toBe(yes);
  });

  it('puts the whole table and the aliases of the first 40 entries into the routing block', async () => {
    installBackendStandIn();
    const lines = Array.from({ length: 50 }, (_, i) => `| [Page ${i}](p${i}.md) | n | a${i} |`);
    const content = `\n| Page | Notes | Aliases |\n|---|---|---|\n${lines.join('\n')}\n`;
    await createWikiDocument({ title: 'index', content, sourceName: 'index.md' });
    const block = await getWikiIndexRoutingPrompt();
    const expected = [
      'Personal wiki routing map (read first; drill into linked paths mentally when answering):',
      content.trim(),
      '',
      'Quick lookup aliases:',
      ...Array.from({ length: 40 }, (_, i) => `- Page ${i} → p${i}.md (also: page ${i}, p${i}, a${i})`),
      '',
      'Use retrieved wiki excerpts below for factual detail. Never invent projects or metrics not in the wiki.',
    ].join('\n');
    expect(block).toBe(expected);
  });

  it('finds the root index first, else the most recently updated index anywhere; caches the block by hash', async () => {
    const backend = installBackendStandIn();
    expect(await getWikiIndexRoutingPrompt()).toBe('');
    const nested = await createWikiDocument({
      title: 'Idx',
      content: '| [A](a.md) | x | y |',
      sourceName: 'Notes/_Index.MD',
    });
    await createWikiDocument({ title: 'other', content: 'x', sourceName: 'other.md' });
    expect(await findWikiIndexDocument()).toMatchObject({ id: nested.id });
    const root = await createWikiDocument({ title: 'Index', content: '| [B](b.md) | x | y |', sourceName: 'index.md' });
    backend.db.prepare("UPDATE wiki_documents SET updated_at = '2000-01-01 00:00:00' WHERE id = ?").run(root.id);
    expect(await findWikiIndexDocument()).toMatchObject({ id: root.id });
    const block = await getWikiIndexRoutingPrompt();
    expect(block).toContain('- B → b.md');
    // Same hash: the cached block, even though the text changed behind the store.
    backend.db.prepare("UPDATE wiki_documents SET content = '| [C](c.md) | x | y |' WHERE id = ?").run(root.id);
    expect(await getWikiIndexRoutingPrompt()).toBe(block);
    invalidateWikiIndexCache();
    expect(await getWikiIndexRoutingPrompt()).toContain('- C → c.md');
    backend.db
      .prepare("UPDATE wiki_documents SET content = '| [D](d.md) | x | y |', content_hash = 'hd' WHERE id = ?")
      .run(root.id);
    expect(await getWikiIndexRoutingPrompt()).toContain('- D → d.md');
  });
});

describe('searchWikiForQuery', () => {
  /** A wiki of documents with chunks at given vectors; the question embeds to `question`. */
  async function wiki(
    backend: BackendStandIn,
    docs: { title: string; source: string; chunks: [string, number[]][] }[],
    question: number[] = [1, 0, 0],
  ): Promise<number[]> {
    backend.handle('embeddings_via_backend', () => [question]);
    const ids: number[] = [];
    for (const d of docs) {
      const doc = await createWikiDocument({ title: d.title, content: 'x', sourceName: d.source });
      await replaceWikiChunks(
        doc.id,
        d.chunks.map(([text, embedding], i) => ({ chunkIndex: i, text, embedding })),
      );
      ids.push(doc.id);
    }
    backend.calls.length = 0;
    return ids;
  }

  const twoDocs = [
    {
      title: 'kafka',
      source: 'projects/kafka.md',
      chunks: [
        ['Kafka migration to managed clusters', [0.2, 1, 0]],
        ['Kafka consumer lag story', [0.1, 1, 0]],
        ['Kafka cost savings', [0, 1, 0]],
      ] as [string, number[]][],
    },
    {
      title: 'redis',
      source: 'projects/redis.md',
      chunks: [['Redis caching layer', [1, 0.1, 0]]] as [string, number[]][],
    },
  ];

  it('returns nothing, and asks for no embedding, for a blank query, disabled retrieval, an empty wiki or a missing document', async () => {
    const backend = installBackendStandIn();
    expect(await searchWikiForQuery('  ')).toEqual([]);
    expect(await searchWikiForQuery('kafka')).toEqual([]);
    await wiki(backend, twoDocs);
    expect(await searchWikiForQuery('kafka', { documentId: 99 })).toEqual([]);
    await updateInterviewSettings({ ragEnabled: false });
    expect(await searchWikiForQuery('kafka')).toEqual([]);
    expect(backend.callsOf('embeddings_via_backend')).toEqual([]);
    expect(backend.callsOf('search_similar_embeddings')).toEqual([]);
  });

  it('fuses the vector and keyword rankings, two chunks per document at most', async () => {
    const backend = installBackendStandIn();
    await wiki(backend, twoDocs);
    const found = await searchWikiForQuery('  Tell me about the Kafka migration? ');
    expect(backend.callsOf('embeddings_via_backend')).toEqual([
      { texts: ['Tell me about the Kafka migration?'], model: 'text-embedding-3-small' },
    ]);
    expect(backend.callsOf('search_similar_embeddings')).toEqual([
      {
        request: {
          query_embedding: [1, 0, 0],
          candidates: [
            [0.2, 1, 0],
            [0.1, 1, 0],
            [0, 1, 0],
            [1, 0.1, 0],
          ],
          top_k: 20,
        },
      },
    ]);
    // Vectors: redis, k1, k2, k3. Keywords: k1 (path, title, text, and "migration"), k2, k3.
    // The third Kafka chunk is skipped: two of its document are in.
    expect(found.map((s) => s.text)).toEqual([
      'Kafka migration to managed clusters',
      'Kafka consumer lag story',
      'Redis caching layer',
    ]);
    expect(found[0]).toMatchObject({ chunkId: 1, documentId: 1, documentTitle: 'kafka', score: 1 / 62 + 1 / 61 });
  });

  it('restricts the search to one document and boosts the paths of the index aliases', async () => {
    const backend = installBackendStandIn();
    const [kafkaId] = await wiki(backend, twoDocs, [0, 0, 1]);
    expect((await searchWikiForQuery('lag', { documentId: kafkaId, topK: 1 })).map((s) => s.text)).toEqual([
      'Kafka consumer lag story',
    ]);
    await createWikiDocument({
      title: 'index',
      content: '| Page | N | Aliases |\n|-|-|-|\n| [Cache](projects/redis.md) | n | memo |',
      sourceName: '_index.md',
    });
    // All vectors score 0 against the question: the vector list is in row order.
    const found = await searchWikiForQuery('memo please', { topK: 1 });
    expect(found.map((s) => s.text)).toEqual(['Redis caching layer']);
  });

  it('raises a stored vector that is not JSON, and a failed embedding or search', async () => {
    const backend = installBackendStandIn();
    await wiki(backend, twoDocs);
    backend.db.prepare("UPDATE wiki_chunks SET embedding = '[0.1,' WHERE id = 2").run();
    await expect(searchWikiForQuery('kafka')).rejects.toThrow(SyntaxError);
    backend.handle('embeddings_via_backend', () => {
      throw 'quota_exceeded';
    });
    await expect(searchWikiForQuery('kafka')).rejects.toBe('quota_exceeded');
  });

  it('sends each stored vector as stored: the back end reads the numbers the page would have parsed', async () => {
    const backend = installBackendStandIn();
    await wiki(backend, twoDocs);
    let seed = 5;
    const next = () => {
      seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
      return seed / 2 ** 32;
    };
    // The spellings a stored text may hold, on random values.
    const spell = [
      (x: number) => String(Math.fround(x)),
      (x: number) => x.toExponential(7),
      (x: number) => x.toExponential(3).toUpperCase().replace('E-', 'E-0'),
      (x: number) => String(Math.round(x * 10)),
      (x: number) => (x < 0 ? '-0.0' : '-0'),
      (x: number) => `${x}`.replace(/e(?=\d)/, 'e+'),
    ];
    const texts = [1, 2, 3, 4].map((id) => {
      const numbers = [0, 1, 2].map(() =>
        spell[Math.floor(next() * spell.length)]!((next() - 0.5) * 10 ** (next() * 6 - 3)),
      );
      const text = id === 3 ? ` [ ${numbers.join(' ,\n')} ] ` : `[${numbers.join(',')}]`;
      backend.db.prepare('UPDATE wiki_chunks SET embedding = ? WHERE id = ?').run(text, id);
      return text;
    });
    await searchWikiForQuery('zzz');
    const sent = backend.callsOf('search_similar_embeddings')[0]!.request as { candidates: number[][] };
    expect(sent.candidates).toEqual(texts.map((t) => JSON.parse(t) as number[]));
  });

  it.each([['[[1,0,0]]'], ['{"a":[1]}'], ['3']])(
    'raises a stored vector %s that is JSON but no list of numbers',
    async (text) => {
      const backend = installBackendStandIn();
      await wiki(backend, twoDocs);
      backend.db.prepare('UPDATE wiki_chunks SET embedding = ? WHERE id = 2').run(text);
      await expect(searchWikiForQuery('kafka')).rejects.toThrow('Stored embedding of chunk 2 is not a list of numbers');
      expect(backend.callsOf('search_similar_embeddings')).toEqual([]);
    },
  );

  it('gives up after 8 seconds of embedding and ranking', async () => {
    const backend = installBackendStandIn();
    await wiki(backend, twoDocs);
    backend.handle('embeddings_via_backend', () => new Promise(() => {}));
    vi.useFakeTimers();
    let failure: unknown = null;
    const search = searchWikiForQuery('kafka').catch((error: unknown) => {
      failure = error;
    });
    await vi.advanceTimersByTimeAsync(7999);
    expect(failure).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await search;
    expect(failure).toEqual(new Error(RETRIEVAL_TIMEOUT_TEXT));
  });

  it('leaves out a chunk deleted while the question is embedded, keeping rows and vectors aligned', async () => {
    const backend = installBackendStandIn();
    await wiki(backend, twoDocs);
    backend.handle('embeddings_via_backend', () => {
      backend.db.prepare('DELETE FROM wiki_chunks WHERE id = 1').run();
      return [[1, 0, 0]];
    });
    const found = await searchWikiForQuery('zzz');
    expect(backend.callsOf('search_similar_embeddings')[0]!.request).toMatchObject({
      candidates: [
        [0.1, 1, 0],
        [0, 1, 0],
        [1, 0.1, 0],
      ],
    });
    expect(found.map((s) => s.text)).toEqual(['Redis caching layer', 'Kafka consumer lag story', 'Kafka cost savings']);
  });

  it('reads and parses each stored vector once per page, and reads those of new chunks', async () => {
    const backend = installBackendStandIn();
    await wiki(backend, twoDocs);
    const vectorReads = () =>
      backend
        .callsOf('plugin:sql|select')
        .filter((a) => String(a.query).includes('json_each'))
        .map((a) => a.values);
    const texts = async () => (await searchWikiForQuery('zzz')).map((s) => s.text);
    // No keyword matches "zzz": the order is the vector ranking's.
    expect(await texts()).toEqual([
      'Redis caching layer',
      'Kafka migration to managed clusters',
      'Kafka consumer lag story',
    ]);
    expect(await texts()).toHaveLength(3);
    expect(vectorReads()).toEqual([['[1,2,3,4]']]);

    const redis = await createWikiDocument({ title: 'redis2', content: 'x', sourceName: 'r2.md' });
    await replaceWikiChunks(redis.id, [{ chunkIndex: 0, text: 'Redis eviction', embedding: [1, 0, 0] }]);
    expect((await texts())[0]).toBe('Redis eviction');
    expect(vectorReads()).toEqual([['[1,2,3,4]'], ['[5]']]);

    // A replaced document's chunks are new rows: the old vector is never used again.
    await replaceWikiChunks(redis.id, [{ chunkIndex: 0, text: 'Redis eviction v2', embedding: [0, 0, 1] }]);
    expect(await texts()).toEqual([
      'Redis caching layer',
      'Kafka migration to managed clusters',
      'Kafka consumer lag story',
      'Redis eviction v2',
    ]);
    expect(vectorReads().at(-1)).toEqual(['[6]']);
  });
});

describe('the excerpt block and the sources event', () => {
  const snippets: WikiSnippet[] = [
    { chunkId: 1, documentId: 1, documentTitle: 'Kafka', text: 'Lag story.', score: 2 / 61 },
    { chunkId: 2, documentId: 2, documentTitle: 'Redis', text: 'Cache.', score: 0.005 },
  ];

  it('formats numbered excerpts with two-decimal scores', () => {
    expect(formatWikiSnippets(snippets)).toBe(
      'Relevant prep document excerpts (use silently as factual grounding):\n\n' +
        '[Prep 1] Kafka (score 0.03)\nLag story.\n\n' +
        '[Prep 2] Redis (score 0.01)\nCache.',
    );
  });

  it('announces the excerpts in the page until unsubscribed; a missing detail is an empty list', () => {
    const seen: WikiSnippet[][] = [];
    const stop = subscribeRagSources((list) => seen.push(list));
    publishRagSources(snippets);
    window.dispatchEvent(new CustomEvent(RAG_EVENT));
    stop();
    publishRagSources([]);
    expect(seen).toEqual([snippets, []]);
  });
});
