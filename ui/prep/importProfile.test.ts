import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import { importPrepMarkdownProfile } from './importProfile';

let backend: BackendStandIn;

beforeEach(() => {
  backend = installBackendStandIn();
  for (const level of ['warn', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  backend.state.chatAnswer = JSON.stringify({
    profile_name: 'Acme — Data Lead',
    job_description: 'Model JD',
    resume: 'Model CV',
    interviewer: 'Head of Data',
    interview_brief: 'Two rounds.',
  });
});

afterEach(() => vi.restoreAllMocks());

const profiles = () =>
  backend.db
    .prepare(
      'SELECT name, job_description, resume, prep_notes, wiki_document_id, context_strategy, profile_type, is_active FROM context_profiles',
    )
    .all();
const wikiDocuments = () => backend.db.prepare('SELECT id, title, source_name, content FROM wiki_documents').all();
const chunkCount = () => (backend.db.prepare('SELECT COUNT(*) AS n FROM wiki_chunks').get() as { n: number }).n;

function failEmbedding() {
  for (const cmd of ['create_local_embeddings', 'embeddings_via_backend', 'ensure_local_embedding_model']) {
    backend.handle(cmd, () => {
      throw 'Local embedding failed: model unavailable';
    });
  }
}

const BRIEF = 'Interview brief: Two rounds. Interviewer: Head of Data';

describe('importPrepMarkdownProfile', () => {
  it('keeps a short document whole in the profile and activates it', async () => {
    const text = '# Acme\n## Notes\nBe concise.';
    const active = await importPrepMarkdownProfile({ content: `  ${text}\n`, fileName: 'acme.md' });
    expect(active).toMatchObject({ name: 'Acme — Data Lead', is_active: 1 });
    expect(profiles()).toEqual([
      {
        name: 'Acme — Data Lead',
        job_description: 'Model JD',
        resume: 'Model CV',
        prep_notes: `${BRIEF}\n\n${text}`,
        wiki_document_id: null,
        context_strategy: 'full',
        profile_type: 'interview_prep',
        is_active: 1,
      },
    ]);
    expect(wikiDocuments()).toEqual([]);
  });

  it('indexes a long "auto" document and links it, keeping only the brief', async () => {
    const text = `# Big\n\n${'Talk about latency budgets. '.repeat(1_500)}`.trim();
    await importPrepMarkdownProfile({ content: text, fileName: 'big.md', contextStrategy: 'auto' });
    const [document] = wikiDocuments() as { id: number }[];
    expect(document).toMatchObject({ title: 'Acme — Data Lead', source_name: 'big.md', content: text });
    expect(chunkCount()).toBeGreaterThan(1);
    expect(profiles()).toMatchObject([
      { prep_notes: BRIEF, wiki_document_id: document!.id, context_strategy: 'auto', is_active: 1 },
    ]);
  });

  it('falls back to the whole text in the profile when indexing fails', async () => {
    failEmbedding();
    const text = '# Small\nbut retrieval asked';
    await importPrepMarkdownProfile({ content: text, fileName: 'small.md', contextStrategy: 'rag' });
    expect(profiles()).toMatchObject([
      { prep_notes: `${BRIEF}\n\n${text}`, wiki_document_id: null, context_strategy: 'full', is_active: 1 },
    ]);
    expect(console.warn).toHaveBeenCalledWith('RAG ingest failed, falling back to full context:', expect.any(String));
    expect(console.info).toHaveBeenCalledWith('Embeddings unavailable — saved with full prep text instead of RAG index.');
  });

  it('makes the new profile the only active one', async () => {
    await importPrepMarkdownProfile({ content: 'first', useLlmParse: false });
    await importPrepMarkdownProfile({ content: 'second', useLlmParse: false });
    expect((profiles() as { prep_notes: string; is_active: number }[]).map((p) => [p.prep_notes, p.is_active])).toEqual([
      ['first', 0],
      ['second', 1],
    ]);
  });
});
