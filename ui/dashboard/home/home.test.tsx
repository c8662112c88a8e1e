import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn, type BackendStandIn } from '../../testing/backend';
import { buildChecklist, type HomeFacts } from './checklist';
import { DashboardHome } from './DashboardHome';

afterEach(() => vi.restoreAllMocks());

function Where() {
  return <output data-testid="where">{useLocation().pathname}</output>;
}

interface Setup {
  engine?: string;
  /** The active profile's name; undefined for none. */
  profile?: string;
  documents?: number;
  ragEnabled?: boolean;
}

function seed(backend: BackendStandIn, { profile, documents = 0, ragEnabled }: Setup) {
  if (profile !== undefined) {
    backend.db.prepare('INSERT INTO context_profiles (name, is_active) VALUES (?, 1)').run(profile);
  }
  const insert = backend.db.prepare(
    'INSERT INTO wiki_documents (title, source_name, content, content_hash) VALUES (?, ?, ?, ?)',
  );
  for (let i = 0; i < documents; i++) insert.run(`Doc ${i}`, `doc-${i}.md`, 'text', `h${i}`);
  if (ragEnabled !== undefined) {
    backend.db.prepare('INSERT OR IGNORE INTO interview_settings (id) VALUES (1)').run();
    backend.db.prepare('UPDATE interview_settings SET rag_enabled = ?').run(ragEnabled ? 1 : 0);
  }
}

async function renderHome(setup: Setup = {}) {
  const backend = installBackendStandIn({ label: 'dashboard' });
  seed(backend, setup);
  const setStealth = vi.fn();
  render(
    <MemoryRouter initialEntries={['/dashboard']}>
      <DashboardHome
        selectedSttProvider={{ provider: setup.engine ?? 'auto', variables: {} }}
        stealthModeEnabled
        setStealthModeEnabled={setStealth}
      />
      <Where />
    </MemoryRouter>,
  );
  await screen.findByText('Ready for your next interview');
  return { backend, setStealth };
}

const item = (id: string) => document.querySelector<HTMLElement>(`[data-item="${id}"]`)!;
const hint = (id: string) => item(id).querySelector('.home-checklist__hint')!.textContent;
const card = (title: string) => screen.getByText(title).closest('button')!;

describe('checklist', () => {
  const facts: HomeFacts = {
    platform: 'linux',
    engineId: 'auto',
    profileName: null,
    wikiDocumentCount: 0,
    permissionsReady: true,
  };

  it.each([
    ['auto', 'Automatic — on-device when supported'],
    ['macos-speech', 'On-device speech for interviewer audio'],
    ['windows-speech', 'On-device speech for interviewer audio'],
    ['halvore-cloud-turbo', 'Durar Izeri STT (Groq only)'],
    ['halvore-cloud', 'Halvore Cloud transcription'],
    ['my-custom-stt', 'Choose a transcription engine in Account'],
    ['', 'Choose a transcription engine in Account'],
  ])('the speech item for %o reads %s', (engineId, text) => {
    const stt = buildChecklist({ ...facts, engineId }).find((i) => i.id === 'stt')!;
    expect(stt.hint).toBe(text);
    expect(stt.ready).toBe(text !== 'Choose a transcription engine in Account');
  });

  it.each([
    ['linux', true, true, 'System permissions', 'Screen & system audio ready for live interview'],
    ['macos', false, false, 'macOS permissions', 'Grant screen and system audio access below'],
    ['macos', true, true, 'macOS permissions', 'Screen & system audio ready for live interview'],
    ['windows', false, false, 'System permissions', 'Grant screen and system audio access below'],
  ] as const)('on %s with permissions ready %o the item is ready %o', (platform, granted, ready, label, text) => {
    const permissions = buildChecklist({ ...facts, platform, permissionsReady: granted }).find(
      (i) => i.id === 'permissions',
    )!;
    expect(permissions).toMatchObject({ ready, label, hint: text });
  });
});

describe('dashboard home', () => {
  it('with auto, a profile and no wiki on Linux: 4 of 5, no permission card', async () => {
    await renderHome({ engine: 'auto', profile: 'Backend role' });
    expect(screen.getByRole('heading', { name: 'Halvore', level: 1 })).toBeInTheDocument();
    expect(screen.getByText('Setup checklist (4/5)')).toBeInTheDocument();
    expect(hint('prep')).toBe('Backend role');
    expect(hint('wiki')).toBe('Optional — import notes for RAG during interviews');
    expect(item('wiki')).toHaveAttribute('data-ready', 'false');
    expect(within(card('Wiki & RAG')).getByText('Import markdown for retrieval')).toBeInTheDocument();
    expect(within(card('Interview prep agent')).getByText('Backend role')).toBeInTheDocument();
    expect(within(card('Account')).getByText('STT: auto')).toBeInTheDocument();
    expect(document.getElementById('interview-permissions')).toBeNull();
    expect(screen.queryByText('Before you go live')).toBeNull();
    expect(item('permissions')).toHaveAttribute('data-ready', 'true');
    expect(hint('permissions')).toBe('Screen & system audio ready for live interview');
    fireEvent.click(item('permissions'));
    expect(screen.getByTestId('where')).toHaveTextContent('/dashboard');
  });

  it.each([
    [1, true, '1 document indexed', '1 docs · RAG on'],
    [2, false, '2 documents indexed', '2 docs · RAG off'],
  ])('with %i wiki documents and RAG %o', async (documents, ragEnabled, hintText, cardText) => {
    await renderHome({ documents, ragEnabled });
    expect(hint('wiki')).toBe(hintText);
    expect(within(card('Wiki & RAG')).getByText(cardText)).toBeInTheDocument();
  });

  it('an unknown engine id is not ready and the Account card says so', async () => {
    await renderHome({ engine: '  stale-custom-stt ' });
    expect(item('stt')).toHaveAttribute('data-ready', 'false');
    expect(hint('stt')).toBe('Choose a transcription engine in Account');
    expect(within(card('Account')).getByText('STT: not configured')).toBeInTheDocument();
    expect(screen.getByText('Setup checklist (2/5)')).toBeInTheDocument();
  });

  it('a profile with an empty name counts as ready but the card shows none', async () => {
    await renderHome({ profile: '' });
    expect(item('prep')).toHaveAttribute('data-ready', 'true');
    expect(hint('prep')).toBe('Profile ready');
    expect(within(card('Interview prep agent')).getByText('No active profile')).toBeInTheDocument();
  });

  it.each([
    ['ai', '/account'],
    ['stt', '/account'],
    ['prep', '/context-profiles'],
    ['wiki', '/wiki'],
  ])('the %s item goes to %s', async (id, path) => {
    await renderHome();
    fireEvent.click(item(id));
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent(path));
  });

  it.each([
    ['Interview prep agent', '/dashboard/interview-prep'],
    ['Wiki & RAG', '/wiki'],
    ['Account', '/account'],
    ['System prompt', '/system-prompts'],
  ])('the %s card goes to %s', async (title, path) => {
    await renderHome();
    fireEvent.click(card(title));
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent(path));
  });

  it('reloads on Refresh status, and shows the stealth card and usage pieces', async () => {
    const { backend, setStealth } = await renderHome();
    expect(screen.getByText('Stealth mode is on')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Turn off stealth' }));
    expect(setStealth).toHaveBeenCalledWith(false);
    expect(await screen.findByText('Free · 0/60 min')).toBeInTheDocument();
    expect(await screen.findByText(/^No AI usage recorded yet/)).toBeInTheDocument();

    seed(backend, { documents: 3 });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh status' }));
    expect(document.querySelector('.home-loading')).not.toBeNull();
    await waitFor(() => expect(hint('wiki')).toBe('3 documents indexed'));
  });

  it('a failed load leaves the page usable with what it had', async () => {
    const backend = installBackendStandIn({ label: 'dashboard' });
    backend.handle('plugin:sql|select', () => {
      throw 'database is locked';
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <MemoryRouter>
        <DashboardHome selectedSttProvider={undefined} stealthModeEnabled={false} setStealthModeEnabled={vi.fn()} />
      </MemoryRouter>,
    );
    expect(await screen.findByText('Setup checklist (2/5)')).toBeInTheDocument();
    expect(errors.mock.calls.some((call) => call[0] === 'Failed to load dashboard:')).toBe(true);
    expect(screen.getByRole('alert')).toHaveTextContent('Stealth mode is off — the overlay is visible to others');
  });
});
