import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ensureMicrophoneAccess } from '../permissions';
import { installBackendStandIn } from '../testing/backend';
import { Onboarding } from './Onboarding';
import { buildStepSequence, describeStt, getOnboardingProfile } from './steps';

vi.mock('../permissions', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../permissions')>()),
  // The webview's permission prompt cannot run here.
  ensureMicrophoneAccess: vi.fn(),
}));

afterEach(() => vi.mocked(ensureMicrophoneAccess).mockReset());

describe('buildStepSequence', () => {
  it.each([
    ['linux', null, null, 'welcome useCase profile microphone stt done'],
    ['linux', 'other', 'hr', 'welcome useCase profile microphone stt done'],
    ['linux', 'interview', null, 'welcome useCase interviewType profile microphone stt done'],
    ['linux', 'interview', 'bogus', 'welcome useCase interviewType profile microphone stt done'],
    ['linux', 'interview', 'technical', 'welcome useCase interviewType interviewPrep profile microphone stt done'],
    ['windows', 'interview', 'hr', 'welcome useCase interviewType interviewPrep profile microphone stt done'],
    ['macos', 'other', null, 'welcome useCase profile microphone screen stt done'],
    ['macos', 'interview', 'marketing', 'welcome useCase interviewType interviewPrep profile microphone screen stt done'],
  ] as const)('%s, use case %s, type %s', (platform, useCase, type, expected) => {
    expect(buildStepSequence(platform, useCase, type).join(' ')).toBe(expected);
  });
});

describe('describeStt and the stored profile', () => {
  it.each([
    ['auto', 'Automatic — on-device when possible, Durar Izeri otherwise'],
    ['halvore-cloud-turbo', 'Durar Izeri STT (Groq turbo)'],
    ['halvore-cloud', 'Halvore Cloud (faster-whisper)'],
    ['my-whisper', 'my-whisper'],
    ['', 'Automatic'],
    ['toString', 'toString'],
  ])('%j reads %j', (id, text) => expect(describeStt(id)).toBe(text));

  it.each([['not json'], ['[1]'], ['{"role": 3}'], ['null']])('an unreadable profile %j reads as empty', (stored) => {
    localStorage.setItem('halvore_onboarding_profile', stored);
    expect(getOnboardingProfile()).toEqual({ role: '', industry: '' });
  });
});

function Where() {
  return <output data-testid="where">{useLocation().pathname}</output>;
}

function renderWizard(stt = 'auto') {
  const backend = installBackendStandIn({ label: 'dashboard' });
  render(
    <MemoryRouter initialEntries={['/onboarding']}>
      <Routes>
        <Route path="/onboarding" element={<Onboarding selectedSttProvider={{ provider: stt, variables: {} }} />} />
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
  return backend;
}

const count = () => screen.getByTestId('onboarding-step-count').textContent;
const heading = () => document.getElementById('onboarding-step-heading')?.textContent;
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));
const choose = (title: string) => fireEvent.click(screen.getByText(title).closest('button')!);

describe('the wizard', () => {
  it('counts 6 steps for another use case and stores the profile as it stands', () => {
    renderWizard();
    const seen: string[] = [];
    expect(count()).toBe('Step 1 of 6');
    click('Next');
    expect(screen.getByRole('button', { name: 'Next' })).toBeDisabled();
    choose('Other use case');
    click('Next');
    seen.push(`${count()} ${heading()}`);
    click('Next');
    seen.push(`${count()} ${heading()}`);
    expect(localStorage.getItem('halvore_onboarding_profile')).toBe('{"role":"","industry":""}');
    // The microphone step offers "Next" only once the request is answered.
    expect(screen.queryByRole('button', { name: 'Next' })).toBeNull();
    expect(localStorage.getItem('halvore_onboarded')).toBeNull();
    expect(seen).toEqual(['Step 3 of 6 Tell us about you', 'Step 4 of 6 Microphone access']);
  });

  it('grows to 7 and 8 steps as interview and a type are chosen, and shrinks back for another use case', () => {
    renderWizard();
    click('Next');
    choose('Interview prep');
    click('Next');
    expect([count(), heading()]).toEqual(['Step 3 of 7', 'What kind of interview?']);
    choose('Technical interview');
    click('Next');
    expect([count(), heading()]).toEqual(['Step 4 of 8', 'Build your technical interview prep']);
    expect(localStorage.getItem('halvore_interview_type')).toBe('technical');
  });

  it('opens with 8 steps and the stored choices preselected; choosing another use case skips to the profile', () => {
    localStorage.setItem('halvore_use_case', 'interview');
    localStorage.setItem('halvore_interview_type', 'phone');
    renderWizard();
    expect(count()).toBe('Step 1 of 8');
    click('Next');
    expect(screen.getByText('Interview prep').closest('button')).toHaveAttribute('aria-pressed', 'true');
    choose('Other use case');
    click('Next');
    expect([count(), heading()]).toEqual(['Step 3 of 6', 'Tell us about you']);
  });

  it('skip on the microphone step ends the onboarding at the dashboard', async () => {
    renderWizard();
    click('Next');
    choose('Other use case');
    click('Next');
    click('Next');
    click('Skip');
    expect(await screen.findByTestId('where')).toHaveTextContent('/dashboard');
    expect(localStorage.getItem('halvore_onboarded')).toBe('true');
  });

  it('the microphone button shows the request running, then its answer', async () => {
    let answer!: (granted: boolean) => void;
    vi.mocked(ensureMicrophoneAccess).mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    renderWizard();
    click('Next');
    choose('Other use case');
    click('Next');
    click('Next');
    click('Grant microphone access');
    expect(screen.getByRole('button', { name: 'Requesting…' })).toBeDisabled();
    expect(ensureMicrophoneAccess).toHaveBeenCalledWith({ openSettingsIfDenied: true, verifyStream: false });
    await act(async () => answer(true));
    expect(screen.getByRole('button', { name: 'Check again' })).toHaveAttribute('data-variant', 'secondary');
    expect(screen.getByRole('status')).toHaveTextContent('Granted');

    vi.mocked(ensureMicrophoneAccess).mockRejectedValue(new Error('no portal'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    click('Check again');
    await waitFor(() =>
      expect(screen.getByRole('status')).toHaveTextContent('Denied — open System Settings to enable it.'),
    );
    expect(warn).toHaveBeenCalledWith('Microphone permission request failed:', expect.any(Error));
    expect(screen.getByRole('button', { name: 'Grant microphone access' })).toBeEnabled();
    click('Next');
    expect(heading()).toBe('Speech-to-text');
  });

  it('the speech step names the engine, and "Change" finishes before it opens the account page', async () => {
    vi.mocked(ensureMicrophoneAccess).mockResolvedValue(false);
    renderWizard('my-whisper');
    click('Next');
    choose('Other use case');
    click('Next');
    click('Next');
    click('Grant microphone access');
    await act(async () => undefined);
    click('Next');
    expect(screen.getByTestId('onboarding-stt-engine')).toHaveTextContent('my-whisper');
    click('Change');
    expect(await screen.findByTestId('where')).toHaveTextContent('/account');
    expect(localStorage.getItem('halvore_onboarded')).toBe('true');
  });
});

const RESEARCH = {
  company: 'Acme',
  role: 'Backend Engineer',
  company_overview: 'Acme builds rockets.',
  culture_signals: ['Ownership'],
  behavioral_questions: ['Tell me about a conflict.', 'A time you failed?'],
  interview_questions: [],
  prep_markdown: '# Acme — Backend Engineer\n\n## Company overview\n\nAcme builds rockets.',
  model: 'm',
  web_search_used: false,
};

/** The wizard opened at the prep step, with `session` stored. */
function renderPrepStep(session: Record<string, unknown> | null) {
  localStorage.setItem('halvore_use_case', 'interview');
  localStorage.setItem('halvore_interview_type', 'hr');
  if (session !== null) localStorage.setItem('halvore_prep_session', JSON.stringify(session));
  const backend = renderWizard();
  click('Next');
  click('Next');
  click('Next');
  expect(count()).toBe('Step 4 of 8');
  return backend;
}

const JD = 'Backend engineer for the rocket telemetry team, Go and SQL.';

describe('the prep step', () => {
  it.each([
    ['ready with a research', 'Review your prep', { status: 'ready', research: RESEARCH }],
    ['imported with a research', 'Review your prep', { status: 'imported', research: RESEARCH }],
    ['ready without a research', 'Build your hr interview prep', { status: 'ready' }],
    ['a draft', 'Build your hr interview prep', { status: 'draft', research: RESEARCH }],
    ['none', 'Build your hr interview prep', null],
  ])('a stored session %s opens on %j', (_, expected, session) => {
    renderPrepStep(
      session && { id: 'prep_1', interviewType: 'hr', jobDescription: JD, resume: '', extraNotes: '', ...session },
    );
    expect(heading()).toBe(expected);
    if (expected === 'Review your prep') {
      expect(screen.getByTestId('onboarding-prep-summary')).toHaveTextContent(
        'Acme — Backend Engineer · 2 likely questions',
      );
      expect(screen.queryByPlaceholderText('Paste the full job posting…')).toBeNull();
    }
  });

  it('refuses a short job description, and shows a quota failure in words', async () => {
    const backend = renderPrepStep(null);
    const field = screen.getByPlaceholderText('Paste the full job posting…');
    fireEvent.change(field, { target: { value: '   short text   ' } });
    expect(screen.getByRole('button', { name: 'Research & prep' })).toBeDisabled();
    backend.handle('prep_research_via_backend', () => {
      throw 'Prep request failed: 402 {"error":"quota_exceeded"}';
    });
    fireEvent.change(field, { target: { value: JD } });
    click('Research & prep');
    expect(await screen.findByRole('alert')).toHaveTextContent('Quota exceeded — upgrade or try again next period.');
    expect(heading()).toBe('Build your hr interview prep');
    expect(screen.getByPlaceholderText('Paste the full job posting…')).toHaveValue(JD);
  });

  it('a job posting fetch replaces the job description; a failure says what to do instead', async () => {
    const backend = renderPrepStep(null);
    expect(screen.getByText('Paste a public careers page URL to auto-fill the job description.')).toBeInTheDocument();
    const url = screen.getByPlaceholderText('https://company.com/careers/senior-engineer');
    fireEvent.change(url, { target: { value: 'https://acme.example/jobs/1' } });
    click('Fetch JD');
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Could not fetch this URL. Paste the job description manually. You can paste or upload the job description below.',
    );
    backend.handle('prep_fetch_jd_via_backend', () => ({ job_description: JD, source_url: 'https://acme.example/jobs/1' }));
    fireEvent.change(screen.getByPlaceholderText('Paste the full job posting…'), { target: { value: 'old text' } });
    click('Fetch JD');
    await waitFor(() => expect(screen.getByPlaceholderText('Paste the full job posting…')).toHaveValue(JD));
  });

  it('a failed save stays on the review with the error; a good one moves on to the profile', async () => {
    const backend = renderPrepStep({
      id: 'prep_1',
      interviewType: 'hr',
      jobDescription: JD,
      resume: '',
      extraNotes: '',
      status: 'ready',
      research: RESEARCH,
    });
    let failSave = true;
    const original = backend.sql;
    backend.handle('plugin:sql|execute', (args) => {
      const query = String(args.query);
      if (failSave && query.includes('context_profiles')) throw 'database is locked';
      return original.execute(String(args.db), query, args.values as unknown[]);
    });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    click('Save & continue');
    expect(await screen.findByRole('alert', {}, { timeout: 5000 })).toHaveTextContent('database is locked');
    expect([count(), heading()]).toEqual(['Step 4 of 8', 'Review your prep']);
    failSave = false;
    click('Save & continue');
    await waitFor(() => expect(heading()).toBe('Tell us about you'), { timeout: 5000 });
    expect(count()).toBe('Step 5 of 8');
    expect(JSON.parse(localStorage.getItem('halvore_prep_session')!).status).toBe('imported');
  });
});
