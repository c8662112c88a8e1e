import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createContextProfile,
  setActiveContextProfile,
  type ContextProfile,
  type ContextStrategy,
} from '../../stores/profiles';
import { createWikiDocument } from '../../stores/wiki';
import { installBackendStandIn, type BackendStandIn } from '../../testing/backend';
import ContextProfilesPage from './ContextProfilesPage';
import type { ParsedPrepDocument, PrepDocuments } from './prepDocuments';
import { formatStrategyLabel } from './strategyLabel';

let backend: BackendStandIn;

beforeEach(() => {
  backend = installBackendStandIn();
  for (const level of ['error', 'warn', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  // The drop-down scrolls its items into view; the test DOM has no layout.
  Element.prototype.scrollIntoView = vi.fn();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const rows = () =>
  backend.db.prepare('SELECT name, job_description, prep_notes, resume, is_active FROM context_profiles ORDER BY id').all();

describe('formatStrategyLabel', () => {
  const texts = (n: number) => ({ job_description: 'j'.repeat(n - 2), prep_notes: 'p', resume: 'r' });
  it.each([
    // Unlinked profiles.
    [null, 'auto', 40_000, 'Full context (fastest — no retrieval delay)'],
    [null, 'auto', 40_001, 'Smart retrieval'],
    [null, 'full', 40_001, 'Full context (fastest — no retrieval delay)'],
    [null, 'rag', 10, 'Smart retrieval (low token, +embedding latency)'],
    // Linked to a wiki document: a short "auto" profile reads as full context.
    [7, 'auto', 40_000, 'Full context'],
    [7, 'auto', 40_001, 'Smart retrieval (low token, +embedding latency)'],
    [7, 'full', 40_001, 'Full context'],
    [7, 'rag', 10, 'Smart retrieval (low token, +embedding latency)'],
  ] as const)('document %s, strategy %s, %i chars: %s', (doc, strategy, chars, label) => {
    expect(
      formatStrategyLabel({ ...texts(chars), wiki_document_id: doc, context_strategy: strategy as ContextStrategy }),
    ).toBe(label);
  });
});

function parsedFrom(content: string, fileName = 'prep.md'): ParsedPrepDocument {
  return {
    name: `Parsed ${fileName}`,
    job_description: `JD of ${content}`,
    prep_notes: `Notes of ${content}`,
    resume: `CV of ${content}`,
    totalChars: content.length,
    recommendedStrategy: content.length > 40 ? 'rag' : 'full',
    company: content.includes('company') ? 'Acme' : '',
    role: content.includes('company') ? 'Staff Engineer' : '',
    interviewer: '',
    interview_brief: content.includes('company') ? 'Two rounds.' : '',
    parsedWith: content.includes('company') ? 'llm' : 'heuristic',
  };
}

function fakePrep(
  importResult?: (args: Parameters<PrepDocuments['importPrepMarkdownProfile']>[0]) => Promise<ContextProfile>,
) {
  return {
    parsePrepDocument: vi.fn(async ({ content, fileName }: { content: string; fileName?: string }) =>
      parsedFrom(content, fileName),
    ),
    importPrepMarkdownProfile: vi.fn(
      importResult ??
        (async ({ content, fileName }) => {
          const profile = await createContextProfile({ name: `Imported ${fileName}`, prep_notes: content });
          await setActiveContextProfile(profile.id);
          return { ...profile, is_active: 1 };
        }),
    ),
  } satisfies PrepDocuments;
}

async function drop(name: string, text: string) {
  const zone = screen.getByRole('button', { name: /Drop your interview prep markdown/ });
  fireEvent.drop(zone, { dataTransfer: { files: [new File([text], name, { type: 'text/markdown' })] } });
  await waitFor(() => expect(screen.getByLabelText('Import preview')).toHaveTextContent(`from ${name}`));
}

const placeholder = (text: string) => screen.getByPlaceholderText(text) as HTMLInputElement;
const card = (name: string) => screen.getByRole('heading', { name }).closest('[data-profile-id]') as HTMLElement;

describe('the profiles page', () => {
  it('creates and activates a profile by hand; a name of spaces cannot be saved', async () => {
    render(<ContextProfilesPage prep={null} />);
    expect(await screen.findByText('No interview prep loaded')).toBeInTheDocument();
    expect(screen.getByText('Drop a prep markdown file or create a profile manually.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Deactivate all (no prep context)' })).toBeNull();
    // No parser: the drop zone takes no file.
    expect(screen.getByRole('button', { name: /Drop your interview prep markdown/ })).toHaveAttribute(
      'aria-disabled',
      'true',
    );

    const create = screen.getByRole('button', { name: 'Create & Activate' });
    expect(create).toBeDisabled();
    fireEvent.change(placeholder('Profile name (e.g. Stripe Backend)'), { target: { value: '   ' } });
    expect(create).toBeDisabled();

    fireEvent.change(placeholder('Profile name (e.g. Stripe Backend)'), { target: { value: ' Stripe Backend ' } });
    fireEvent.change(placeholder('Job description'), { target: { value: 'x'.repeat(1234) } });
    fireEvent.change(placeholder('Prep notes'), { target: { value: '## Prep Notes\nSTAR' } });
    fireEvent.change(placeholder('Resume'), { target: { value: 'ten chars.' } });
    fireEvent.click(create);

    await waitFor(() => expect(screen.getByText('Ready for interview')).toBeInTheDocument());
    expect(screen.getByText('Stripe Backend is active — Full context (fastest — no retrieval delay).')).toBeInTheDocument();
    const stripe = card('Stripe Backend');
    expect(within(stripe).getByText('Active')).toBeInTheDocument();
    expect(within(stripe).getByText('JD 1,234 · Prep 18 · Resume 10')).toBeInTheDocument();
    expect(within(stripe).queryByRole('button', { name: 'Activate' })).toBeNull();
    // Stored as typed, trimmed; nothing split into sections.
    expect(rows()).toEqual([
      {
        name: 'Stripe Backend',
        job_description: 'x'.repeat(1234),
        prep_notes: '## Prep Notes\nSTAR',
        resume: 'ten chars.',
        is_active: 1,
      },
    ]);
    expect(placeholder('Profile name (e.g. Stripe Backend)').value).toBe('');
  });

  it('edits a profile without changing which one is active, then activates, deactivates all and deletes', async () => {
    const doc = await createWikiDocument({ title: 'Prep', content: 'text' });
    const first = await createContextProfile({ name: 'First', job_description: 'jd' });
    await createContextProfile({ name: 'Linked', prep_notes: 'notes', wiki_document_id: doc.id });
    await setActiveContextProfile(first.id);
    render(<ContextProfilesPage prep={null} />);
    await waitFor(() => expect(card('Linked')).toHaveTextContent(`Full context · wiki doc #${doc.id}`));

    fireEvent.click(within(card('Linked')).getByRole('button', { name: 'Edit' }));
    expect(screen.getByText('Edit Profile')).toBeInTheDocument();
    expect(placeholder('Profile name (e.g. Stripe Backend)').value).toBe('Linked');
    expect(placeholder('Prep notes').value).toBe('notes');
    fireEvent.change(placeholder('Profile name (e.g. Stripe Backend)'), { target: { value: 'Linked v2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(screen.getByRole('heading', { name: 'Linked v2' })).toBeInTheDocument());
    expect(screen.getByText('Manual profile')).toBeInTheDocument();
    expect(rows()).toMatchObject([
      { name: 'First', is_active: 1 },
      { name: 'Linked v2', prep_notes: 'notes', is_active: 0 },
    ]);

    // Cancel leaves editing with an empty form and stores nothing.
    fireEvent.click(within(card('First')).getByRole('button', { name: 'Edit' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByText('Manual profile')).toBeInTheDocument();
    expect(placeholder('Profile name (e.g. Stripe Backend)').value).toBe('');

    fireEvent.click(within(card('Linked v2')).getByRole('button', { name: 'Activate' }));
    await waitFor(() => expect(within(card('Linked v2')).getByText('Active')).toBeInTheDocument());
    expect(rows()).toMatchObject([{ is_active: 0 }, { is_active: 1 }]);
    expect(screen.getByText('Linked v2 is active — Full context.')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Deactivate all (no prep context)' }));
    await waitFor(() => expect(screen.queryByText('Ready for interview')).toBeNull());
    expect(rows()).toMatchObject([{ is_active: 0 }, { is_active: 0 }]);
    expect(screen.queryByRole('button', { name: 'Deactivate all (no prep context)' })).toBeNull();

    fireEvent.click(within(card('First')).getByRole('button', { name: 'Delete profile' }));
    await waitFor(() => expect(screen.queryByRole('heading', { name: 'First' })).toBeNull());
    expect(rows()).toMatchObject([{ name: 'Linked v2' }]);
  });

  it('keeps the form when saving fails', async () => {
    render(<ContextProfilesPage prep={null} />);
    await screen.findByText('No interview prep loaded');
    backend.db.exec('DROP TABLE context_profiles');
    fireEvent.change(placeholder('Profile name (e.g. Stripe Backend)'), { target: { value: 'Acme' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create & Activate' }));
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('Failed to save profile:', expect.anything()));
    expect(placeholder('Profile name (e.g. Stripe Backend)').value).toBe('Acme');
    expect(screen.getByRole('button', { name: 'Create & Activate' })).toBeEnabled();
  });
});

describe('a dropped prep file', () => {
  it('shows its parse; a second file replaces the preview and the form', async () => {
    const prep = fakePrep();
    render(<ContextProfilesPage prep={prep} />);
    await screen.findByText('No interview prep loaded');

    await drop('acme.md', 'company prep for the loop, long enough for retrieval');
    const preview = screen.getByLabelText('Import preview');
    expect(prep.parsePrepDocument).toHaveBeenCalledWith({
      content: 'company prep for the loop, long enough for retrieval',
      fileName: 'acme.md',
      useLlm: true,
    });
    expect(preview).toHaveTextContent('52 chars from acme.md');
    expect(preview).toHaveTextContent('Parser: AI (any markdown shape)');
    expect(preview).toHaveTextContent('Delivery: Smart retrieval — full doc embedded once, top chunks per question');
    expect(within(preview).getByText('Acme · Staff Engineer')).toBeInTheDocument();
    expect(within(preview).getByText('Two rounds.')).toHaveClass('profiles-preview__brief');
    expect(within(preview).getByText('52 chars total · full doc stored for live answers')).toBeInTheDocument();
    // The delivery mode starts on the recommendation itself, not on "auto".
    expect(within(preview).getByRole('combobox')).toHaveTextContent('Always smart retrieval (large docs)');
    expect(placeholder('Profile name (e.g. Stripe Backend)').value).toBe('Parsed acme.md');

    // Unticking the AI parse applies to the next file.
    fireEvent.click(screen.getByRole('checkbox', { name: /Parse structure with AI/ }));
    await drop('short.txt', 'brief notes');
    expect(prep.parsePrepDocument).toHaveBeenLastCalledWith({
      content: 'brief notes',
      fileName: 'short.txt',
      useLlm: false,
    });
    const second = screen.getByLabelText('Import preview');
    expect(second).not.toHaveTextContent('acme.md');
    expect(second).toHaveTextContent('Parser: Basic headings — add Rud Irozu API key for AI parse');
    expect(second).toHaveTextContent('Delivery: Full document in prompt — fastest during the interview');
    expect(second).not.toHaveTextContent('Acme');
    expect(within(second).getByRole('combobox')).toHaveTextContent('Always full context (fastest)');
    expect(placeholder('Profile name (e.g. Stripe Backend)').value).toBe('Parsed short.txt');
    expect(placeholder('Resume').value).toBe('CV of brief notes');

    fireEvent.click(within(second).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByLabelText('Import preview')).toBeNull();
  });

  it('a drop leaves editing mode', async () => {
    await createContextProfile({ name: 'Old' });
    render(<ContextProfilesPage prep={fakePrep()} />);
    fireEvent.click(within(await waitFor(() => card('Old'))).getByRole('button', { name: 'Edit' }));
    expect(screen.getByText('Edit Profile')).toBeInTheDocument();
    await drop('new.md', 'new prep');
    expect(screen.getByText('Manual profile')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Create & Activate' })).toBeEnabled();
  });

  it('loads for the interview with the chosen delivery mode, then lists the active profile', async () => {
    const prep = fakePrep();
    render(<ContextProfilesPage prep={prep} />);
    await screen.findByText('No interview prep loaded');
    await drop('acme.md', 'brief notes');

    const mode = within(screen.getByLabelText('Import preview')).getByRole('combobox');
    expect(within(screen.getByLabelText('Import preview')).getByText('Delivery mode')).toBeInTheDocument();
    fireEvent.keyDown(mode, { key: 'Enter' });
    expect(await screen.findByRole('option', { name: 'Auto (full)' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('option', { name: 'Always smart retrieval (large docs)' }));
    await waitFor(() => expect(mode).toHaveTextContent('Always smart retrieval (large docs)'));

    fireEvent.click(screen.getByRole('button', { name: 'Load for interview' }));
    await waitFor(() => expect(screen.queryByLabelText('Import preview')).toBeNull());
    expect(prep.importPrepMarkdownProfile).toHaveBeenCalledWith({
      content: 'brief notes',
      fileName: 'acme.md',
      contextStrategy: 'rag',
      useLlmParse: true,
    });
    await waitFor(() => expect(within(card('Imported acme.md')).getByText('Active')).toBeInTheDocument());
    expect(placeholder('Profile name (e.g. Stripe Backend)').value).toBe('');
  });

  it.each([
    ['its message', new Error('Profile name cannot be empty'), 'Profile name cannot be empty'],
    ['the fallback for a blank error', new Error(''), 'Failed to import prep document'],
  ])('a failed import shows %s and keeps the preview', async (_, failure, shown) => {
    let fail: (e: unknown) => void = () => undefined;
    const prep = fakePrep(() => new Promise((_resolve, reject) => (fail = reject)));
    render(<ContextProfilesPage prep={prep} />);
    await screen.findByText('No interview prep loaded');
    await drop('acme.md', 'brief notes');

    fireEvent.click(screen.getByRole('button', { name: 'Load for interview' }));
    const preview = screen.getByLabelText('Import preview');
    expect(within(preview).getByRole('status')).toHaveTextContent('Loading interview prep…');
    expect(within(preview).getByRole('button', { name: 'Preparing…' })).toBeDisabled();
    expect(within(preview).getByRole('button', { name: 'Cancel' })).toBeDisabled();
    expect(screen.getByRole('button', { name: /Drop your interview prep markdown/ })).toHaveAttribute(
      'aria-disabled',
      'true',
    );

    await act(async () => fail(failure));
    expect(await within(preview).findByText(shown)).toHaveClass('profiles-error');
    expect(within(preview).getByRole('button', { name: 'Load for interview' })).toBeEnabled();
    expect(rows()).toEqual([]);
  });
});
