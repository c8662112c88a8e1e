import { describe, expect, it } from 'vitest';
import { searchSimilarEmbeddings } from './commands';
import { installBridgeStandIn } from './testing';
import { vectorJson } from './vectorJson';

describe('vectorJson', () => {
  it.each([
    ['[]', true],
    ['[0.25,-1,3e-7,-0]', true],
    ['[ 1 ,\n2 ]', true],
    // Not JSON, but still one list: the back end refuses it with the argument error.
    ['[1,,2]', true],
    ['[true]', true],
    ['', false],
    ['[', false],
    ['1', false],
    ['[1', false],
    ['1]', false],
    [' [1]', false],
    ['[1] ', false],
    ['[[1]]', false],
    ['[1],[2]', false],
    ['[1]],"top_k":1,"x":[[2]', false],
    ['["1"]', false],
    ['[{}]', false],
  ])('%j can stand for one list: %s', (text, accepted) => {
    expect(vectorJson(text)).toBe(accepted ? text : null);
  });
});

describe('the similarity search with stored vector texts', () => {
  it('writes the argument object with the texts in place, the query first', async () => {
    const bridge = installBridgeStandIn({
      argumentsAsGiven: ['search_similar_embeddings'],
      commands: { search_similar_embeddings: () => ({ indices: [1], scores: [1] }) },
    });
    const stored = vectorJson('[0.5, -1e-7]')!;
    await expect(
      searchSimilarEmbeddings({ request: { query_embedding: [1, -0.5], candidates: [[0, 1], stored], top_k: 20 } }),
    ).resolves.toEqual({ indices: [1], scores: [1] });
    expect(bridge.callsOf('search_similar_embeddings')).toEqual([
      { argsJson: '{"request":{"query_embedding":[1,-0.5],"candidates":[[0,1],[0.5, -1e-7]],"top_k":20}}' },
    ]);
  });

  it('reaches the back end as the record the table gives, or as its argument error', async () => {
    const bridge = installBridgeStandIn({ commands: { search_similar_embeddings: () => ({ indices: [], scores: [] }) } });
    await searchSimilarEmbeddings({ request: { query_embedding: [1], candidates: [vectorJson('[2]')!], top_k: 0 } });
    expect(bridge.callsOf('search_similar_embeddings')).toEqual([
      { request: { query_embedding: [1], candidates: [[2]], top_k: 0 } },
    ]);
    const broken = vectorJson('[1,,2]')!;
    const rejection = await searchSimilarEmbeddings({
      request: { query_embedding: [1], candidates: [broken], top_k: 1 },
    }).catch((e: unknown) => e);
    expect(rejection).toMatch(/^invalid args `args` for command `search_similar_embeddings`: /);
  });
});
