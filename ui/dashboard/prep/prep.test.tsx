import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PrepResearchResponse } from '../../bridge';
import { STORAGE_KEYS } from '../../settings/storage';
import { installBackendStandIn, type BackendStandIn } from '../../testing/backend';
import InterviewPrepPage from './InterviewPrepPage';
import { mergeUploadedText } from './mergeUploadedText';
import { PrepResearchProgress } from './PrepResearchProgress';
import { RESEARCH_STEPS } from './steps';

let backend: BackendStandIn;

beforeEach(() => {
  backend = installBackendStandIn();
  for (const level of ['warn', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const RESEARCH: PrepResearchResponse = {
  company: 'Acme',
  role: 'Data Engineer',
  company_overview: 'Makes anvils.',
  culture_signals: [],
  behavioral_questions: [],
  interview_questions: [],
  prep_markdown: '# Acme — Data Engineer\n\nKnow the anvils and the roadmap.',
  model: 'fake',
  web_search_used: true,
};

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const showPage = (stealthModeEnabled = true) => render(<InterviewPrepPage stealthModeEnabled={stealthModeEnabled} />);
const store = (record: object) => localStorage.setItem(STORAGE_KEYS.PREP_AGENT_STATE, JSON.stringify(record));
const currentPill = () => screen.getByRole('list', { name: 'Steps' }).querySelector('[aria-current="step"]')?.textContent;

describe('mergeUploadedText', () => {
  it.each([
    ['an empty upload', 'Notes', ' \n ', 'Notes'],
    ['a blank field', '  ', ' Uploaded \n', 'Uploaded'],
    ['text in both', ' Notes \n', '\nUploaded', 'Notes\n\n<!-- notes.md -->\nUploaded'],
  ])('%s', (_, current, uploaded, merged) => {
    expect(mergeUploadedText(current, uploaded, 'notes.md')).toBe(merged);
  });
});

describe('PrepResearchProgress', () => {
  const states = () => [...document.querySelectorAll('.prep-progress__stage')].map((e) => e.getAttribute('data-state'));
  const checks = () => screen.queryAllByLabelText('Done').length;

  it('walks the four stages on its own timers and stays on the last', () => {
    vi.useFakeTimers();
    const { rerender } = render(<PrepResearchProgress />);
    expect(screen.getByRole('region', { name: 'Research agent' })).toHaveAttribute('aria-busy', 'true');
    expect([...document.querySelectorAll('.prep-progress__label')].map((e) => e.textContent)).toEqual([...RESEARCH_STEPS]);

    // [elapsed ms, current stage, completed stages]
    const timeline = [
      [599, 0, 0],
      [600, 0, 1],
      [1050, 1, 1],
      [2449, 1, 1],
      [2450, 1, 2],
      [2900, 2, 2],
      [4300, 2, 3],
      [4750, 3, 3],
      [6149, 3, 3],
      [6150, 3, 4],
      [60_000, 3, 4],
    ] as const;
    let now = 0;
    for (const [at, current, completed] of timeline) {
      act(() => vi.advanceTimersByTime(at - now));
      now = at;
      expect(states().indexOf('current'), `current at ${at} ms`).toBe(current);
      expect(checks(), `completed at ${at} ms`).toBe(completed);
    }
    // The last stage: check mark and dots together.
    expect(document.querySelectorAll('.prep-progress__stage--current .prep-typing-dots')).toHaveLength(1);

    rerender(<PrepResearchProgress active={false} />);
    expect(vi.getTimerCount()).toBe(0);
    rerender(<PrepResearchProgress active />);
    expect(checks()).toBe(0);
    act(() => vi.advanceTimersByTime(600));
    expect(checks()).toBe(1);
  });
});

describe('the interview prep page', () => {
  it('shows the stealth warning only while stealth is off', () => {
    const { unmount } = showPage(false);
    expect(screen.getByText('Overlay is visible — hide it before your interview.')).toBeInTheDocument();
    unmount();
    showPage(true);
    expect(screen.queryByText('Overlay is visible — hide it before your interview.')).toBeNull();
    expect(screen.getByText('How do you want to prepare?')).toBeInTheDocument();
  });

  it('an interview type goes straight to the AI research form, which needs 20 characters', () => {
    showPage();
    fireEvent.click(button('Technical interview'));
    expect(screen.getByText('Paste the job description when you are ready.')).toBeInTheDocument();
    expect(button('AI research')).toHaveAttribute('aria-pressed', 'true');
    expect(currentPill()).toBe('Materials');

    const jd = screen.getByPlaceholderText('Paste the full job posting…');
    fireEvent.change(jd, { target: { value: `  ${'x'.repeat(19)}  ` } });
    expect(button('Run AI research')).toBeDisabled();
    fireEvent.change(jd, { target: { value: `  ${'x'.repeat(20)}  ` } });
    expect(button('Run AI research')).toBeEnabled();
  });

  it('runs the research with its progress, then saves the prep as the active profile', async () => {
    let answer: (value: PrepResearchResponse) => void = () => {};
    backend.handle('prep_research_via_backend', () => new Promise((resolve) => (answer = resolve)));
    showPage();
    fireEvent.click(button(/^AI research/));
    fireEvent.change(screen.getByPlaceholderText('Paste the full job posting…'), {
      target: { value: 'Senior data engineer, streaming pipelines.' },
    });
    fireEvent.click(button('Run AI research'));

    expect(await screen.findByRole('region', { name: 'Research agent' })).toBeInTheDocument();
    expect(currentPill()).toBe('Research');
    expect(screen.queryByText('Thinking…')).toBeNull();
    expect(button('Go back')).toBeDisabled();
    act(() => answer(RESEARCH));

    expect(await screen.findByText('Prep ready for Acme.')).toBeInTheDocument();
    expect(currentPill()).toBe('Prep ready');
    expect(screen.getByText('Know the anvils and the roadmap.')).toBeInTheDocument();
    fireEvent.click(button('Save as Interview Prep'));
    expect(await screen.findByText('Active profile ready for live overlay')).toBeInTheDocument();
    expect(currentPill()).toBe('Saved');
    expect(backend.db.prepare('SELECT name, is_active, profile_type FROM context_profiles').all()).toMatchObject([
      { is_active: 1, profile_type: 'interview_prep' },
    ]);
  });

  it('own prep: dropped notes are merged, then reviewed and saved; a reopened page is still done', async () => {
    const { unmount } = showPage();
    fireEvent.click(button(/^My own prep/));
    expect(button('My own prep')).toHaveAttribute('aria-pressed', 'true');
    const notes = screen.getByPlaceholderText('Paste your own interview prep notes, company research, Q&A…');
    fireEvent.change(notes, { target: { value: 'Ask about on-call.' } });

    const zone = screen.getByText('Drop your prep notes').closest('[role="button"]')!;
    const drop = async (name: string, text: string) => {
      fireEvent.drop(zone, { dataTransfer: { files: [new File([text], name)] } });
      await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    };
    await drop('empty.md', '  \n');
    expect(notes).toHaveValue('Ask about on-call.');
    await drop('notes.md', 'STAR: the outage.\n');
    await waitFor(() => expect(notes).toHaveValue('Ask about on-call.\n\n<!-- notes.md -->\nSTAR: the outage.'));

    fireEvent.click(button('Use my prep'));
    expect(await screen.findByText('Your materials are ready to review.')).toBeInTheDocument();
    fireEvent.click(button('Save as Interview Prep'));
    expect(await screen.findByText('Active profile ready for live overlay')).toBeInTheDocument();
    unmount();

    showPage();
    expect(screen.getByText('Active profile ready for live overlay')).toBeInTheDocument();
    expect(screen.getByText('Your materials are ready to review.')).toBeInTheDocument();
    expect(screen.getByText('Saved as active Interview Prep profile.')).toBeInTheDocument();
    fireEvent.click(button('Go back'));
    expect(currentPill()).toBe('Refine');
    expect(screen.getByPlaceholderText('What should I change?')).toBeInTheDocument();
  });

  it.each([
    ['a failure', () => Promise.reject('Prep request failed: error sending request'), 'Could not fetch URL.', 'Kept.'],
    [
      'a page read',
      () => ({ job_description: 'Fetched posting text.', source_url: 'https://jobs.example/1' }),
      'Auto-fill job description from a public careers page URL.',
      'Fetched posting text.',
    ],
  ])('fetching a job posting: %s', async (_, reply, shown, jd) => {
    backend.handle('prep_fetch_jd_via_backend', reply);
    store({ step: 'materials', messages: [], jobDescription: 'Kept.' });
    showPage();
    const field = screen.getByLabelText('Job posting URL');
    expect(button('Fetch JD')).toBeDisabled();
    fireEvent.change(field, { target: { value: '  https://jobs.example/1  ' } });
    fireEvent.click(button('Fetch JD'));
    // A page read's hint is on screen before the fetch ends: wait for the field's text, then the message.
    await waitFor(() => expect(screen.getByPlaceholderText('Paste the full job posting…')).toHaveValue(jd));
    expect(await screen.findByText(shown)).toBeInTheDocument();
    expect(backend.callsOf('prep_fetch_jd_via_backend')).toEqual([{ request: { url: 'https://jobs.example/1' } }]);
  });

  it('while a refine runs: spinner on send, "Updating prep…" on the preview, "Thinking…" in the conversation', async () => {
    let answer: (value: unknown) => void = () => {};
    backend.handle('prep_refine_via_backend', () => new Promise((resolve) => (answer = resolve)));
    store({ step: 'review', messages: [], prepMarkdown: '# Prep\n\nA document long enough.' });
    showPage();
    fireEvent.click(button('Refine with chat'));
    const input = screen.getByPlaceholderText('What should I change?');
    expect(button('Send')).toBeDisabled();
    fireEvent.change(input, { target: { value: 'Add a closing question' } });
    fireEvent.keyDown(input, { key: 'Enter', shiftKey: true });
    expect(backend.callsOf('prep_refine_via_backend')).toHaveLength(0);
    fireEvent.keyDown(input, { key: 'Enter' });

    expect(await screen.findByText('Updating prep…')).toBeInTheDocument();
    expect(screen.getByText('Thinking…')).toBeInTheDocument();
    expect(button('Send').querySelector('.hv-spinner')).not.toBeNull();
    expect(screen.getByText('Add a closing question')).toBeInTheDocument();
    act(() => answer({ assistant_message: 'Added one.', prep_markdown: '# Prep\n\nWith a closing question.', model: 'm' }));
    expect(await screen.findByText('Added one.')).toBeInTheDocument();
    expect(screen.getByText('With a closing question.')).toBeInTheDocument();
    expect(screen.queryByText('Updating prep…')).toBeNull();
  });

  it('shows an operation error under the panel', async () => {
    backend.handle('prep_research_via_backend', () => {
      throw 'quota_exceeded';
    });
    store({ step: 'materials', messages: [], jobDescription: 'Senior data engineer, streaming pipelines.' });
    showPage();
    fireEvent.click(button('Run AI research'));
    expect(await screen.findByRole('alert')).toHaveTextContent('quota_exceeded');
    expect(currentPill()).toBe('Materials');
  });
});
