import { configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { updateInterviewSettings } from '../../stores/profiles';
import { installBackendStandIn, type BackendStandIn } from '../../testing/backend';
import Account from '../Account';

// The first render seeds and reads the database; a busy machine may take more than a second.
configure({ asyncUtilTimeout: 10_000 });

let backend: BackendStandIn;

beforeEach(() => {
  backend = installBackendStandIn();
  for (const level of ['error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

function renderAccount() {
  const onSetSelectedSttProvider = vi.fn();
  render(
    <MemoryRouter>
      <Account
        selectedSttProvider={{ provider: 'auto', variables: {} }}
        onSetSelectedSttProvider={onSetSelectedSttProvider}
      />
    </MemoryRouter>,
  );
  return onSetSelectedSttProvider;
}

const usageCells = () =>
  [...document.querySelectorAll('.account-usage__cell')].map((cell) => [
    cell.querySelector('.account-usage__caption')!.textContent,
    cell.querySelector('.account-usage__value')!.textContent,
  ]);

describe('Account usage', () => {
  it.each([
    [
      'a full record',
      {
        tier: 'pro plus',
        minutes_used: 12,
        quota_minutes: 60,
        monthly_budget_cents: 5000,
        current_period_spend_cents: 1234,
        reset_date: '2030-01-01T00:00:00Z',
      },
      [
        ['Plan', 'Pro Plus'],
        ['Minutes', '12/60'],
        ['This period', '$12.34 / $50.00'],
        ['Resets', '2030-01-01T00:00:00Z'],
      ],
    ],
    [
      'a record without minutes, quota or money',
      { tier: 'free', reset_date: '2030-02-01' },
      [
        ['Plan', 'Free'],
        ['Minutes', '0/—'],
        ['This period', '$0.00 / $0.00'],
        ['Resets', '2030-02-01'],
      ],
    ],
  ])('shows %s', async (_case, usage, cells) => {
    backend.state.usage = usage;
    renderAccount();
    await waitFor(() => expect(usageCells()).toEqual(cells));
    // The sections in their order: usage, speech engine, wiki embeddings.
    expect([...document.querySelectorAll('section')].map((s) => s.getAttribute('aria-label'))).toEqual([
      'Plan usage',
      'Speech-to-text',
      'Wiki embeddings',
    ]);
  });

  it('without a record, a failure offers a retry that fetches again at once', async () => {
    let fail = true;
    backend.handle('fetch_usage', () => {
      if (fail) throw 'Failed to fetch usage: Connection refused';
      return { tier: 'pro', minutes_used: 3, quota_minutes: 10 };
    });
    renderAccount();
    const box = await screen.findByText('Could not load usage right now.');
    fail = false;
    fireEvent.click(within(box.parentElement!).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(usageCells()[1]).toEqual(['Minutes', '3/10']));
    expect(screen.queryByText('Could not load usage right now.')).toBeNull();
    expect(backend.callsOf('fetch_usage')).toHaveLength(2);
  });
});

describe('Account wiki embeddings', () => {
  // The select list scrolls its chosen item into view, which jsdom cannot do.
  beforeEach(() => {
    Element.prototype.scrollIntoView = vi.fn();
  });
  const section = () => within(screen.getByRole('region', { name: 'Wiki embeddings' }));
  const note = () => section().getByText(/^Wiki chunks are/).textContent;
  const list = () => section().getByRole('combobox');

  it('a local model outside the list shows the placeholder and the local note', async () => {
    await updateInterviewSettings({ embeddingModel: 'all-minilm-l6-v2' });
    renderAccount();
    await waitFor(() =>
      expect(note()).toBe('Wiki chunks are embedded locally. Re-index documents after switching models.'),
    );
    expect(list()).toHaveTextContent('Choose embedding engine');
  });

  it('choosing the cloud engine stores it and changes the note', async () => {
    await updateInterviewSettings({ embeddingModel: 'sentence-transformers/all-MiniLM-L6-v2' });
    renderAccount();
    await waitFor(() => expect(note()).toMatch(/^Wiki chunks are embedded locally/));
    expect(list()).toHaveTextContent('Local MiniLM-L6-v2 (recommended — private, offline)');
    fireEvent.click(list());
    fireEvent.click(await screen.findByRole('option', { name: 'Halvore Cloud embeddings (managed OpenAI)' }));
    await waitFor(() =>
      expect(note()).toBe('Wiki chunks are sent to Halvore Cloud for embedding. Content is not used to train models.'),
    );
    expect(backend.db.prepare('SELECT embedding_model FROM interview_settings').get()).toEqual({
      embedding_model: 'text-embedding-3-small',
    });
  });

  it('settings that cannot be read show the first engine and the cloud note', async () => {
    backend.handle('plugin:sql|select', () => {
      throw 'database is locked';
    });
    renderAccount();
    await waitFor(() => expect(note()).toMatch(/^Wiki chunks are sent to Halvore Cloud/));
    expect(list()).toHaveTextContent('Local MiniLM-L6-v2');
  });
});
