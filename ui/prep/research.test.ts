import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PrepResearchResponse } from '../bridge';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import { collectTextFromStream, toErrorMessage } from './errors';
import { interviewTypeLabel, isInterviewType } from './interviewTypes';
import { buildPrepMarkdownFromResearch, buildPrepMarkdownPreview } from './markdown';
import { completeHrPrepImport, researchHrPrep, runPrepResearch } from './research';
import { createPrepSession, getPrepSession, markPrepSessionImported, updatePrepSession } from './session';

let backend: BackendStandIn;

beforeEach(() => {
  backend = installBackendStandIn();
  localStorage.clear();
  for (const level of ['warn', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

const RESEARCH: PrepResearchResponse = {
  company: 'Acme',
  role: 'Data Lead',
  company_overview: ' Payments for bakeries. ',
  culture_signals: ['Ownership', 'Candour'],
  behavioral_questions: ['Tell me about a conflict.', 'Why Acme?'],
  interview_questions: [
    { question: ' Why data? ', suggested_answer: ' Because. ', technique: ' STAR ' },
    { question: 'A failure?', suggested_answer: 'Launch slip.', technique: '   ' },
  ],
  prep_markdown: '',
  model: 'm',
  web_search_used: true,
};

describe('toErrorMessage', () => {
  it.each([
    [new Error('  spaced  '), undefined, '  spaced  '],
    [new Error('  '), 'fallback', 'fallback'],
    ['plain text', undefined, 'plain text'],
    ['   ', undefined, 'Something went wrong'],
    [{ message: 'not an error' }, 'F', 'F'],
    [null, undefined, 'Something went wrong'],
  ])('%o → %j', (value, fallback, text) => {
    expect(toErrorMessage(value, fallback)).toBe(text);
  });

  it('joins a stream and trims it', async () => {
    async function* chunks() {
      yield* [' a', 'b ', ' c '];
    }
    expect(await collectTextFromStream(chunks())).toBe('ab  c');
  });
});

describe('interview types', () => {
  it.each([
    ['hr', true, 'HR interview'],
    ['professional_meeting', true, 'Professional meeting'],
    ['panel', false, 'panel'],
  ])('%s', (id, valid, label) => {
    expect(isInterviewType(id)).toBe(valid);
    expect(interviewTypeLabel(id)).toBe(label);
  });
});

describe('buildPrepMarkdownFromResearch', () => {
  const notes = `Mention the ${'x'.repeat(100)} migration.`;
  it.each([
    {
      what: "the service's document; notes already in it are not added",
      research: { ...RESEARCH, prep_markdown: `  # Served\n\n${notes.slice(0, 80)}…\n` },
      extraNotes: ` ${notes} `,
      doc: `# Served\n\n${notes.slice(0, 80)}…`,
    },
    {
      what: "the service's document with the notes appended",
      research: { ...RESEARCH, prep_markdown: '# Served' },
      extraNotes: 'Ask about on-call.',
      doc: '# Served\n\n## Additional notes\n\nAsk about on-call.',
    },
    {
      what: 'built, with answered questions and a technique only when not blank',
      research: RESEARCH,
      extraNotes: ' Ask about on-call. ',
      doc: [
        '# Acme — Data Lead',
        '',
        '## Job description',
        '',
        'Lead data.',
        '',
        '## Resume',
        '',
        'Ten years.',
        '',
        '## Additional notes',
        '',
        'Ask about on-call.',
        '',
        '## Company overview',
        '',
        'Payments for bakeries.',
        '',
        '## Culture signals',
        '',
        '- Ownership',
        '- Candour',
        '',
        '## Likely HR Interview Questions & Suggested Answers',
        '',
        '### Q1: Why data?',
        '',
        '**Suggested answer:** Because.',
        '',
        '**Technique:** STAR',
        '',
        '### Q2: A failure?',
        '',
        '**Suggested answer:** Launch slip.',
        '',
      ].join('\n'),
    },
    {
      what: 'built, a company without a role, behavioural questions when none are answered',
      research: { ...RESEARCH, role: '', company_overview: ' ', culture_signals: [], interview_questions: [] },
      extraNotes: undefined,
      doc: [
        '# Interview prep',
        '',
        '## Job description',
        '',
        'Lead data.',
        '',
        '## Resume',
        '',
        'Ten years.',
        '',
        '## Likely HR / behavioral questions',
        '',
        '1. Tell me about a conflict.',
        '2. Why Acme?',
      ].join('\n'),
    },
  ])('$what', ({ research, extraNotes, doc }) => {
    expect(
      buildPrepMarkdownFromResearch({ jobDescription: ' Lead data. ', resume: ' Ten years. ', extraNotes, research }),
    ).toBe(doc);
  });

  it('previews without a resume and tolerates a research of nothing but a document', () => {
    expect(buildPrepMarkdownPreview({ jobDescription: 'JD', research: {} })).toBe(
      '# Interview prep\n\n## Job description\n\nJD',
    );
    expect(buildPrepMarkdownPreview({ jobDescription: 'JD', research: { prep_markdown: 'Doc' } })).toBe('Doc');
  });
});

describe('runPrepResearch', () => {
  it.each([
    [`  ${'j'.repeat(19)}  `, false],
    [`  ${'j'.repeat(20)}  `, true],
  ])('job description %j is sent: %s', async (jobDescription, sent) => {
    backend.handle('prep_research_via_backend', () => RESEARCH);
    const run = runPrepResearch({ jobDescription, resume: ' cv ' });
    if (!sent) {
      await expect(run).rejects.toThrow('Job description must be at least 20 characters');
      expect(backend.callsOf('prep_research_via_backend')).toEqual([]);
      return;
    }
    expect(await run).toEqual(RESEARCH);
    expect(backend.callsOf('prep_research_via_backend')).toEqual([
      {
        request: {
          job_description: 'j'.repeat(20),
          resume: 'cv',
          extra_notes: '',
          interview_type: 'hr',
          company_hint: '',
          use_web_search: true,
          user_intent: '',
        },
      },
    ]);
  });

  it.each([
    ['Server error (402 Payment Required): quota_exceeded', 'QuotaExceededError', 'quota_exceeded'],
    ['Failed to make prep research request: refused', 'Error', 'Failed to make prep research request: refused'],
  ])('a failure %j becomes %s', async (text, name, message) => {
    backend.handle('prep_research_via_backend', () => {
      throw text;
    });
    const failure = await runPrepResearch({ jobDescription: 'j'.repeat(30) }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).toMatchObject({ name, message });
  });
});

describe('prep sessions', () => {
  it('records a research: researching while it runs, ready with its result', async () => {
    let during: unknown;
    backend.handle('prep_research_via_backend', () => {
      during = getPrepSession()?.status;
      return RESEARCH;
    });
    await researchHrPrep({ jobDescription: 'j'.repeat(30), resume: 'cv', interviewType: 'technical' });
    expect(during).toBe('researching');
    const session = getPrepSession();
    expect(session).toMatchObject({
      interviewType: 'technical',
      jobDescription: 'j'.repeat(30),
      resume: 'cv',
      extraNotes: '',
      status: 'ready',
      research: RESEARCH,
      company: 'Acme',
      role: 'Data Lead',
    });
    expect(session?.id).toMatch(/^prep_\d+_[0-9a-z]{7}$/);
    expect(session?.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('leaves a failed research at researching, and a new research replaces the session', async () => {
    const first = createPrepSession({ interviewType: 'hr' });
    await expect(researchHrPrep({ jobDescription: 'j'.repeat(30) })).rejects.toThrow();
    expect(getPrepSession()).toMatchObject({ status: 'researching', interviewType: 'hr' });
    expect(getPrepSession()?.id).not.toBe(first.id);
  });

  it('updates only a stored, readable session', () => {
    expect(updatePrepSession({ status: 'ready' })).toBeNull();
    expect(localStorage.getItem('halvore_prep_session')).toBeNull();
    localStorage.setItem('halvore_prep_session', '{not json');
    expect(markPrepSessionImported()).toBeNull();
    expect(localStorage.getItem('halvore_prep_session')).toBe('{not json');
    createPrepSession({ interviewType: 'phone', extraNotes: 'n' });
    expect(updatePrepSession({ resume: 'r' })).toMatchObject({ interviewType: 'phone', extraNotes: 'n', resume: 'r' });
  });

  it('imports the research document under the company name, into the index, and marks the session', async () => {
    createPrepSession({ interviewType: 'hr' });
    const profile = await completeHrPrepImport({
      jobDescription: 'Lead data.',
      research: { ...RESEARCH, company: '' },
      useLlmParse: false,
    });
    expect(profile).toMatchObject({ name: 'Interview prep', is_active: 1, context_strategy: 'rag' });
    expect(backend.db.prepare('SELECT source_name FROM wiki_documents').all()).toEqual([
      { source_name: 'interview-prep.md' },
    ]);
    expect(getPrepSession()?.status).toBe('imported');
  });
});
