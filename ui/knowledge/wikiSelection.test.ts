import { afterEach, describe, expect, it } from 'vitest';
import { wikiSelectionKey } from '../settings/storage';
import {
  buildRecommendedSelection,
  buildWikiTree,
  collectAllFilePaths,
  getFolderSelectionState,
  loadWikiSelection,
  normalizeWikiPath,
  saveWikiSelection,
  toggleNodeSelection,
  type WikiTreeNode,
} from './wikiSelection';

/** The tree as nested names: folders as [name, children], files as their name. */
type Shape = string | [string, Shape[]];
const shape = (nodes: WikiTreeNode[]): Shape[] =>
  nodes.map((n) => (n.kind === 'folder' ? [n.name, shape(n.children)] : n.name));

afterEach(() => localStorage.clear());

describe('normalizeWikiPath', () => {
  it.each([
    ['a\\b\\c.md', 'a/b/c.md'],
    ['./a.md', 'a.md'],
    ['././a.md', './a.md'],
    ['.\\a.md', 'a.md'],
    [' ./a.md', ' ./a.md'],
  ])('%j → %j', (input, expected) => expect(normalizeWikiPath(input)).toBe(expected));
});

describe('buildWikiTree', () => {
  it('puts folders before files at every level, each kind by name', () => {
    const tree = buildWikiTree(['b.md', 'a/c.md', 'a/b/d.md', '_index.md']);
    expect(shape(tree)).toEqual([['a', [['b', ['d.md']], 'c.md']], '_index.md', 'b.md']);
    const a = tree[0]!;
    expect(a).toMatchObject({ id: 'a', kind: 'folder' });
    expect(a.children[0]).toMatchObject({ id: 'a/b', kind: 'folder' });
    expect(a.children[0]!.children[0]).toMatchObject({ id: 'a/b/d.md', filePath: 'a/b/d.md', kind: 'file' });
  });

  it('normalises paths, merges folders met twice and skips paths ending in "/"', () => {
    const tree = buildWikiTree(['x\\y.md', './x/z.md', 'x/', 'x/sub/']);
    expect(shape(tree)).toEqual([['x', ['y.md', 'z.md']]]);
    expect(collectAllFilePaths(tree)).toEqual(['x/y.md', 'x/z.md']);
  });
});

describe('tri-state selection', () => {
  const [folder] = buildWikiTree(['f/a.md', 'f/b.md', 'f/c.md']);

  it.each<[string[], string]>([
    [[], 'unchecked'],
    [['f/a.md', 'f/b.md'], 'indeterminate'],
    [['f/a.md', 'f/b.md', 'f/c.md'], 'checked'],
    [['other.md'], 'unchecked'],
  ])('selected %j shows %s', (selected, state) => {
    expect(getFolderSelectionState(folder!, new Set(selected))).toBe(state);
  });

  it('a folder without files is unchecked', () => {
    expect(getFolderSelectionState({ id: 'e', name: 'e', kind: 'folder', children: [] }, new Set(['x']))).toBe('unchecked');
  });

  it('checking a mixed folder selects all its files, unchecking clears them and leaves the rest', () => {
    const mixed = new Set(['f/a.md', 'f/b.md', 'keep.md']);
    const all = toggleNodeSelection(folder!, mixed, true);
    expect([...all].sort()).toEqual(['f/a.md', 'f/b.md', 'f/c.md', 'keep.md']);
    expect([...toggleNodeSelection(folder!, all, false)]).toEqual(['keep.md']);
    expect([...mixed].sort()).toEqual(['f/a.md', 'f/b.md', 'keep.md']);
  });
});

describe('recommended and remembered selection', () => {
  it('recommends the root index and the prep folders, case as written', () => {
    const paths = [
      'jobs/x.md',
      'projects/y.md',
      'notes/z.md',
      '_index.md',
      'notes/_index.md',
      'Jobs/q.md',
      '.\\skills\\s.md',
    ];
    expect([...buildRecommendedSelection(paths)].sort()).toEqual([
      '_index.md',
      'jobs/x.md',
      'projects/y.md',
      'skills/s.md',
    ]);
  });

  it('stores the selection sorted per trimmed folder and reads it back', () => {
    saveWikiSelection(' /w ', new Set(['b.md', 'a/c.md', 'B.md']));
    expect(localStorage.getItem(wikiSelectionKey('/w'))).toBe('["B.md","a/c.md","b.md"]');
    expect(loadWikiSelection('/w')).toEqual(new Set(['B.md', 'a/c.md', 'b.md']));
  });

  it.each<[string, string | null, string[] | null]>([
    ['nothing stored', null, null],
    ['text that is not JSON', '[oops', null],
    ['an empty list (nothing selected, no recommendation)', '[]', []],
    ['paths to normalise', '["./a\\\\b.md"]', ['a/b.md']],
  ])('%s', (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(wikiSelectionKey('/w'), stored);
    const loaded = loadWikiSelection('/w');
    expect(loaded === null ? null : [...loaded]).toEqual(expected);
  });
});
