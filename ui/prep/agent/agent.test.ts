import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PrepResearchResponse } from '../../bridge';
import { STORAGE_KEYS } from '../../settings/storage';
import { installBackendStandIn, type BackendStandIn } from '../../testing/backend';
import { runPrepRefine } from './requests';
import { MATERIALS_SAVE_DELAY_MS, useInterviewPrepAgent } from './useInterviewPrepAgent';
import { WELCOME } from './state';

const KEY = STORAGE_KEYS.PREP_AGENT_STATE;
const JD = 'Senior data engineer building streaming pipelines at Acme.';

const RESEARCH: PrepResearchResponse = {
  company: 'Acme',
  role: 'Data Engineer',
  company_overview: 'Makes anvils.',
  culture_signals: ['Calm'],
  behavioral_questions: [],
  interview_questions: [],
  prep_markdown: '# Acme — Data Engineer\n\nKnow the anvils.',
  model: 'fake',
  web_search_used: true,
};

let backend: BackendStandIn;

beforeEach(() => {
  backend = installBackendStandIn();
  for (const level of ['warn', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const stored = () => {
  const text = localStorage.getItem(KEY);
  return text === null ? null : JSON.parse(text);
};
const store = (record: unknown) => localStorage.setItem(KEY, typeof record === 'string' ? record : JSON.stringify(record));
const open = () => renderHook(() => useInterviewPrepAgent());
const say = (role: string, content: unknown) => ({ role, content });

describe('restoring the stored state', () => {
  const welcome = [WELCOME];
  it.each([
    ['nothing stored', undefined, null, { step: 'intent', messages: welcome, resume: '' }, 'absent'],
    [
      'nothing stored, a saved resume',
      undefined,
      'Ten years of Go.',
      { step: 'intent', resume: 'Ten years of Go.' },
      'kept',
    ],
    ['broken JSON', '{"step":', null, { step: 'intent', messages: welcome }, 'absent'],
    ['an unknown step', { step: 'lobby', messages: [] }, null, { step: 'intent', messages: welcome }, 'absent'],
    ['messages not a list', { step: 'review', messages: 'hi' }, null, { step: 'intent' }, 'absent'],
    [
      'research step without a result',
      { step: 'research', messages: [], jobDescription: JD },
      null,
      { step: 'materials' },
      'kept',
    ],
    [
      'research step with a result',
      { step: 'research', messages: [], research: RESEARCH },
      null,
      { step: 'research' },
      'kept',
    ],
    [
      'foreign messages dropped',
      { step: 'review', messages: [say('system', 'x'), say('user', 7), say('user', 'Hello'), 'text'] },
      null,
      { step: 'review', messages: [say('user', 'Hello')] },
      'kept',
    ],
    [
      'no message left',
      { step: 'done', messages: [say('system', 'x')] },
      null,
      { step: 'done', messages: welcome },
      'kept',
    ],
    [
      'an unknown interview type',
      { step: 'materials', messages: [], interviewType: 'panel' },
      null,
      { interviewType: null },
      'kept',
    ],
    [
      'a known interview type',
      { step: 'materials', messages: [], interviewType: 'phone' },
      null,
      { interviewType: 'phone' },
      'kept',
    ],
    [
      'an empty stored resume',
      { step: 'materials', messages: [], resume: '' },
      'Saved CV.',
      { resume: 'Saved CV.' },
      'kept',
    ],
    [
      'a stored resume',
      { step: 'materials', messages: [], resume: 'Typed CV.' },
      'Saved CV.',
      { resume: 'Typed CV.' },
      'kept',
    ],
  ] as const)('%s', (_, record, savedResume, expected, key) => {
    if (record !== undefined) store(record);
    if (savedResume !== null) localStorage.setItem(STORAGE_KEYS.USER_RESUME, savedResume);
    const { result } = open();
    expect(result.current).toMatchObject(expected);
    expect(result.current.canGoForward).toBe(false);
    expect(localStorage.getItem(KEY) === null ? 'absent' : 'kept').toBe(key);
  });
});

describe('steps and navigation', () => {
  it('moves forward only as far as it has been, and confirmType keeps its type for goToMaterials', () => {
    const { result } = open();
    act(() => result.current.confirmType('technical'));
    expect(result.current.step).toBe('materials');
    expect(result.current.messages.at(-1)?.content).toBe('Paste the job description when you are ready.');
    act(() => result.current.goBack());
    expect(result.current).toMatchObject({ step: 'intent', canGoBack: false, canGoForward: true });
    act(() => result.current.goToMaterials());
    expect(result.current).toMatchObject({ step: 'materials', interviewType: 'technical', canGoForward: false });
    act(() => result.current.goForward());
    expect(result.current.step).toBe('materials');
    // setStep leaves the furthest step where it was.
    act(() => result.current.setStep('done'));
    act(() => result.current.goBack());
    expect(result.current).toMatchObject({ step: 'refine', canGoForward: false });
  });

  it('goToMaterials without a type chooses hr', () => {
    const { result } = open();
    act(() => result.current.goToMaterials());
    expect(result.current).toMatchObject({ step: 'materials', interviewType: 'hr', messages: [WELCOME] });
  });
});

describe('research', () => {
  const materials = (jd: string) => {
    const view = open();
    act(() => view.result.current.goToMaterials());
    act(() => view.result.current.setJobDescription(jd));
    return view;
  };

  it.each([
    ['19 characters', ' '.repeat(3) + 'x'.repeat(19) + ' '.repeat(3), false],
    ['20 characters', ' '.repeat(3) + 'x'.repeat(20) + ' '.repeat(3), true],
  ])('a job description of %s', async (_, jd, sent) => {
    backend.handle('prep_research_via_backend', () => RESEARCH);
    const { result } = materials(jd);
    await act(() => result.current.runResearch());
    expect(backend.callsOf('prep_research_via_backend')).toHaveLength(sent ? 1 : 0);
    if (sent) {
      expect(result.current.error).toBeNull();
      expect(result.current.step).toBe('review');
    } else {
      expect(result.current.error).toBe('Job description must be at least 20 characters.');
      expect(result.current).toMatchObject({ step: 'materials', messages: [WELCOME] });
    }
  });

  it('sends the trimmed materials and shows the prep ready for the company', async () => {
    backend.handle('prep_research_via_backend', () => ({ ...RESEARCH, company: '', prep_markdown: '' }));
    const { result } = materials(`  ${JD}  `);
    act(() => result.current.setResume('   '));
    act(() => result.current.setExtraNotes(' Ask about on-call. '));
    await act(() => result.current.runResearch());

    expect(backend.callsOf('prep_research_via_backend')[0]?.request).toEqual({
      job_description: JD,
      resume: '',
      extra_notes: 'Ask about on-call.',
      interview_type: 'hr',
      company_hint: '',
      use_web_search: true,
      user_intent: '',
    });
    expect(result.current.messages.slice(-2).map((m) => m.content)).toEqual([
      'Researching company and drafting prep...',
      'Prep ready for your interview.',
    ]);
    expect(result.current).toMatchObject({ step: 'review', loading: false, canGoForward: false });
    expect(result.current.previewMarkdown).toContain('## Additional notes\n\nAsk about on-call.');
    expect(stored()).toMatchObject({ step: 'review', research: { role: 'Data Engineer' } });
  });

  it.each([
    [
      'the back end text',
      'Server error (500 Internal Server Error): boom',
      'Server error (500 Internal Server Error): boom',
    ],
    ['quota', 'Server error: quota_exceeded', 'quota_exceeded'],
    ['no text', '', 'Research failed'],
  ])(
    'a failure with %s returns to the materials, and forward leads to the empty research step',
    async (_, thrown, shown) => {
      backend.handle('prep_research_via_backend', () => {
        throw thrown;
      });
      const { result } = materials(JD);
      await act(() => result.current.runResearch());
      expect(result.current).toMatchObject({ step: 'materials', error: shown, loading: false, jobDescription: JD });
      expect(result.current.messages.at(-1)?.content).toBe('Researching company and drafting prep...');
      act(() => result.current.goForward());
      expect(result.current).toMatchObject({ step: 'research', previewMarkdown: '', canGoForward: false, error: null });
    },
  );
});

describe('own materials', () => {
  it.each([
    ['all blank', ['  ', '', '\n'], '## My Interview Prep\n\n(No materials provided)'],
    ['some given', [' JD text ', '', ' notes '], '## Job Description\n\nJD text\n\n## Notes\n\nnotes'],
    ['all given', ['J', 'R', 'N'], '## Job Description\n\nJ\n\n## Resume\n\nR\n\n## Notes\n\nN'],
  ] as const)('%s', (_, [jd, resume, notes], document) => {
    const { result } = open();
    act(() => result.current.goToMaterials());
    act(() => {
      result.current.setJobDescription(jd);
      result.current.setResume(resume);
      result.current.setExtraNotes(notes);
    });
    act(() => result.current.skipResearch());
    expect(result.current).toMatchObject({ step: 'review', previewMarkdown: document });
    expect(result.current.messages.at(-1)?.content).toBe('Your materials are ready to review.');
  });
});

describe('refine', () => {
  const atRefine = (document: string) => {
    store({ step: 'refine', messages: [], prepMarkdown: document });
    return open();
  };
  const ask = async (view: ReturnType<typeof open>, text: string) => {
    act(() => view.result.current.setInput(text));
    await act(() => view.result.current.sendRefine());
  };

  it.each([
    ['a 19-character document', 'd'.repeat(19), 'Make it shorter', 'Prep document is too short to refine'],
    ['a 20-character document', 'd'.repeat(20), 'Make it shorter', null],
    ['a one-character instruction', 'd'.repeat(40), ' x ', 'Tell the agent what to change'],
    ['a two-character instruction', 'd'.repeat(40), 'ok', null],
  ])('%s', async (_, document, instruction, error) => {
    backend.handle('prep_refine_via_backend', () => ({ assistant_message: 'Done.', prep_markdown: '# New', model: 'm' }));
    const view = atRefine(document);
    await ask(view, instruction);
    expect(view.result.current.error).toBe(error);
    expect(backend.callsOf('prep_refine_via_backend')).toHaveLength(error === null ? 1 : 0);
    expect(view.result.current.messages[1]).toEqual({ role: 'user', content: instruction.trim() });
    expect(view.result.current.previewMarkdown).toBe(error === null ? '# New' : document);
  });

  it('sends the trimmed document and instruction, then shows the new document and the answer', async () => {
    backend.handle('prep_refine_via_backend', () => ({
      assistant_message: 'Shortened.',
      prep_markdown: '# Short',
      model: 'm',
    }));
    const view = atRefine('  # Long prep document here  ');
    await ask(view, '  Shorter please \n');
    expect(backend.callsOf('prep_refine_via_backend')).toEqual([
      { request: { prep_markdown: '# Long prep document here', instruction: 'Shorter please' } },
    ]);
    expect(view.result.current).toMatchObject({ step: 'refine', input: '', previewMarkdown: '# Short', loading: false });
    expect(view.result.current.messages.slice(1).map((m) => m.content)).toEqual(['Shorter please', 'Shortened.']);
  });

  it('a quota failure reads quota_exceeded and keeps the document', async () => {
    backend.handle('prep_refine_via_backend', () => {
      throw 'quota_exceeded';
    });
    await expect(runPrepRefine({ prepMarkdown: 'd'.repeat(30), instruction: 'go' })).rejects.toMatchObject({
      name: 'QuotaExceededError',
      message: 'quota_exceeded',
    });
    const view = atRefine('d'.repeat(30));
    await ask(view, 'Shorter');
    expect(view.result.current).toMatchObject({ error: 'quota_exceeded', previewMarkdown: 'd'.repeat(30) });
  });

  it('does nothing for a blank input or an empty document', async () => {
    const blankInput = atRefine('d'.repeat(30));
    await ask(blankInput, '   ');
    blankInput.unmount();
    const noDocument = atRefine('');
    await ask(noDocument, 'Shorter');
    expect(backend.callsOf('prep_refine_via_backend')).toEqual([]);
    expect(noDocument.result.current).toMatchObject({ messages: [WELCOME], input: 'Shorter' });
  });
});

describe('save', () => {
  const profiles = () =>
    backend.db
      .prepare('SELECT name, is_active, wiki_document_id, context_strategy, prep_notes FROM context_profiles')
      .all() as { name: string; is_active: number; wiki_document_id: number | null; prep_notes: string }[];

  it('saves own materials without research as the active profile named after interview-prep.md', async () => {
    const { result } = open();
    act(() => result.current.goToMaterials());
    act(() => result.current.setExtraNotes('Ask about the on-call rota and the team size.'));
    act(() => result.current.skipResearch());
    await act(() => result.current.saveProfile());

    expect(result.current).toMatchObject({ step: 'done', error: null, loading: false });
    expect(result.current.messages.at(-1)?.content).toBe('Saved as active Interview Prep profile.');
    expect(profiles()).toMatchObject([{ name: 'interview-prep', is_active: 1, context_strategy: 'rag' }]);
    expect(profiles()[0]?.wiki_document_id).not.toBeNull();
    expect(stored()).toMatchObject({ step: 'done' });
  });

  it('says so when the embedding failed and the full text was kept', async () => {
    backend.handle('embeddings_via_backend', () => {
      throw 'Failed to make embeddings request: Connection refused';
    });
    backend.handle('create_local_embeddings', () => {
      throw 'Local embedding model is not available';
    });
    store({ step: 'review', messages: [], jobDescription: JD, research: RESEARCH });
    const { result } = open();
    await act(() => result.current.saveProfile());
    expect(result.current.messages.at(-1)?.content).toBe(
      'Saved as active Interview Prep profile (full text — embeddings were skipped).',
    );
    expect(profiles()).toMatchObject([{ is_active: 1, wiki_document_id: null }]);
    expect(profiles()[0]?.prep_notes).toContain('Know the anvils.');
  });

  it('a failed import keeps the step and shows the error', async () => {
    backend.handle('plugin:sql|execute', () => {
      throw 'database is locked';
    });
    backend.handle('embeddings_via_backend', () => {
      throw 'no embeddings';
    });
    store({ step: 'review', messages: [], prepMarkdown: '# Prep document for the interview' });
    const { result } = open();
    await act(() => result.current.saveProfile());
    expect(result.current).toMatchObject({ step: 'review', loading: false });
    expect(result.current.error).toContain('database is locked');
  });
});

describe('storing the state', () => {
  it('writes after a 300 ms pause while the materials are typed, at once elsewhere, and on release', () => {
    vi.useFakeTimers();
    const { result, unmount } = open();
    act(() => result.current.goToMaterials());
    act(() => vi.advanceTimersByTime(MATERIALS_SAVE_DELAY_MS));
    expect(stored()).toMatchObject({ step: 'materials', jobDescription: '' });

    act(() => result.current.setJobDescription('First'));
    act(() => vi.advanceTimersByTime(MATERIALS_SAVE_DELAY_MS - 1));
    act(() => result.current.setJobDescription('Second'));
    act(() => vi.advanceTimersByTime(MATERIALS_SAVE_DELAY_MS - 1));
    expect(stored().jobDescription).toBe('');
    act(() => vi.advanceTimersByTime(1));
    expect(stored().jobDescription).toBe('Second');

    act(() => result.current.setJobDescription('Third, typed just before leaving'));
    unmount();
    expect(stored().jobDescription).toBe('Third, typed just before leaving');

    store({ step: 'review', messages: [] });
    const again = open();
    act(() => again.result.current.setStep('refine'));
    expect(stored().step).toBe('refine');
    expect(Date.parse(stored().updatedAt)).not.toBeNaN();
  });

  it('removes the key once the state is pristine again', () => {
    localStorage.setItem(STORAGE_KEYS.USER_RESUME, 'Saved CV.');
    const { result } = open();
    expect(stored()).toMatchObject({ step: 'intent', resume: 'Saved CV.' });
    act(() => result.current.setResume('  '));
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('keeps a finished prep at done for the next visit, with back leading to refine', async () => {
    store({ step: 'done', messages: [say('assistant', 'Saved as active Interview Prep profile.')] });
    const { result, unmount } = open();
    unmount();
    const { result: again } = open();
    await waitFor(() => expect(again.current.step).toBe('done'));
    expect(result.current.messages).toEqual(again.current.messages);
    act(() => again.current.goBack());
    expect(again.current).toMatchObject({ step: 'refine', canGoForward: true });
  });
});
