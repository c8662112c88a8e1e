import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { getAllWikiDocuments } from '../stores/wiki';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import { resetEmbeddingForTests } from './embedding';
import {
  clearWikiImportJob,
  getWikiImportJobState,
  IDLE_STATE,
  importWikiAbsoluteFiles,
  importWikiSelection,
  ingestFiles,
  resetWikiImportJobForTests,
  startWikiImportJob,
  subscribeWikiImportJob,
  type WikiImportJobState,
  type WikiImportResult,
} from './wikiImport';

let backend: BackendStandIn;

beforeEach(() => {
  backend = installBackendStandIn({
    state: { wikiFolders: { '/w': { '_index.md': '# Index', 'jobs/Acme.MD': 'Acme role', 'notes/n.md': 'note' } } },
  });
  // One single-component vector per text, whatever the model.
  backend.handle('create_local_embeddings', (args) => (args.request as { texts: string[] }).texts.map(() => [1]));
  backend.handle('embeddings_via_backend', (args) => (args.texts as string[]).map(() => [1]));
});

afterEach(() => {
  resetWikiImportJobForTests();
  resetEmbeddingForTests();
});

describe('ingestFiles', () => {
  it('goes on after a failing file, counts every outcome and reports its steps', async () => {
    for (const cmd of ['create_local_embeddings', 'embeddings_via_backend']) {
      backend.handle(cmd, (args) => {
        const texts = (args.request as { texts: string[] } | undefined)?.texts ?? (args.texts as string[]);
        if (texts.some((t) => t.includes('boom'))) throw 'Embedding failed';
        return texts.map(() => [1]);
      });
    }
    await ingestFiles([{ relative_path: 'same.md', content: 'same' }], () => {});
    const progress: string[] = [];
    const result = await ingestFiles(
      [
        { relative_path: '.\\a\\One.Md', content: 'one' },
        { relative_path: 'bad.md', content: 'boom' },
        { relative_path: 'same.md', content: 'same' },
        { relative_path: 'notes.txt', content: 'txt' },
      ],
      (t) => progress.push(t),
    );
    expect(result).toEqual<WikiImportResult>({
      imported: 2,
      skipped: 1,
      failed: 1,
      totalChunks: 2,
      errors: ['bad.md: Embedding failed'],
    });
    expect(progress.filter((t) => t.startsWith('Importing') || t.startsWith('Import '))).toEqual([
      'Importing a/One.Md…',
      'Importing bad.md…',
      'Importing same.md…',
      'Importing notes.txt…',
      'Import complete.',
    ]);
    const docs = await getAllWikiDocuments();
    expect(docs.map((d) => [d.source_name, d.title]).sort()).toEqual([
      ['a/One.Md', 'One'],
      ['bad.md', 'bad'],
      ['notes.txt', 'notes.txt'],
      ['same.md', 'same'],
    ]);
  });

  it('an import and a sync of the same file do not interleave their chunk writes', async () => {
    const { syncWikiFilesByPath } = await import('./embedding');
    const [imported, synced] = await Promise.all([
      ingestFiles([{ relative_path: '_index.md', content: '# Index v0' }], () => {}),
      syncWikiFilesByPath(['_index.md'], '/w'),
    ]);
    expect(imported.imported + synced.updated).toBe(2);
    const rows = backend.db.prepare('SELECT document_id, chunk_index FROM wiki_chunks').all();
    expect(rows).toEqual([{ document_id: 1, chunk_index: 0 }]);
  });
});

describe('importing a selection or picked files', () => {
  it.each<[string, () => Promise<WikiImportResult>, string]>([
    ['no folder files', () => importWikiSelection('/w', [], () => {}), 'Select at least one file or folder to import'],
    ['no picked files', () => importWikiAbsoluteFiles([], () => {}), 'Select at least one markdown file'],
  ])('refuses %s', async (_, run, message) => {
    await expect(run()).rejects.toThrow(message);
  });

  it('reads only the selected files that exist, under their relative path', async () => {
    const progress: string[] = [];
    const result = await importWikiSelection(' /w ', ['_index.md', './jobs/Acme.MD', 'gone.md'], (t) => progress.push(t));
    expect(result).toMatchObject({ imported: 2, failed: 0 });
    expect(progress[0]).toBe('Reading 3 file(s)…');
    expect(backend.callsOf('read_wiki_files')).toEqual([
      { path: '/w', relativePaths: ['_index.md', 'jobs/Acme.MD', 'gone.md'] },
    ]);
    expect((await getAllWikiDocuments()).map((d) => d.source_name).sort()).toEqual(['_index.md', 'jobs/Acme.MD']);
  });

  it('stores picked files under their absolute path', async () => {
    await importWikiAbsoluteFiles(['/w/notes/n.md'], () => {});
    expect((await getAllWikiDocuments()).map((d) => d.source_name)).toEqual(['/w/notes/n.md']);
  });
});

describe('the import job', () => {
  const done: WikiImportResult = { imported: 1, skipped: 0, failed: 0, totalChunks: 3, errors: [] };

  it('runs one task at a time, reports progress and its outcome, and replays it to a late subscriber', async () => {
    const seen: WikiImportJobState[] = [];
    const unsubscribe = subscribeWikiImportJob((s) => seen.push(s));
    expect(seen).toEqual([IDLE_STATE]);

    let finish!: (r: WikiImportResult) => void;
    let report!: (t: string) => void;
    expect(
      startWikiImportJob((onProgress) => {
        report = onProgress;
        return new Promise((resolve) => (finish = resolve));
      }),
    ).toBe(true);
    expect(getWikiImportJobState()).toEqual({
      status: 'running',
      progress: 'Preparing import…',
      result: null,
      error: null,
    });
    expect(startWikiImportJob(() => Promise.resolve(done))).toBe(false);
    clearWikiImportJob();
    expect(getWikiImportJobState().status).toBe('running');
    report('Importing a.md…');
    expect(getWikiImportJobState().progress).toBe('Importing a.md…');
    finish(done);
    await Promise.resolve();
    await Promise.resolve();
    expect(getWikiImportJobState()).toEqual({ status: 'done', progress: null, result: done, error: null });
    unsubscribe();
    expect(seen.map((s) => s.status)).toEqual(['idle', 'running', 'running', 'done']);

    const late: WikiImportJobState[] = [];
    subscribeWikiImportJob((s) => late.push(s));
    expect(late).toEqual([{ status: 'done', progress: null, result: done, error: null }]);
    clearWikiImportJob();
    expect(late.at(-1)).toEqual(IDLE_STATE);
  });

  it('ends in error with the message of a failing task, and a new start replaces the outcome', async () => {
    startWikiImportJob(() => Promise.reject(new Error('Failed to read /w/a.md: denied')));
    await new Promise((r) => setTimeout(r, 0));
    expect(getWikiImportJobState()).toEqual({
      status: 'error',
      progress: null,
      result: null,
      error: 'Failed to read /w/a.md: denied',
    });
    expect(startWikiImportJob(() => Promise.resolve(done))).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(getWikiImportJobState().result).toEqual(done);
  });
});
