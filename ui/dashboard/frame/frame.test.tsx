import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { use } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { APP_VERSION, installBackendStandIn } from '../../testing/backend';
import { DashboardLayout } from './DashboardLayout';
import { DashboardUsageStats } from './DashboardUsageStats';
import { Sidebar } from './Sidebar';

afterEach(() => vi.restoreAllMocks());

function Where() {
  return <output data-testid="where">{useLocation().pathname}</output>;
}

function renderSidebar(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Sidebar />
      <Where />
    </MemoryRouter>,
  );
}

const navButtons = () => within(screen.getByRole('navigation', { name: 'Main navigation' })).getAllByRole('button');

describe('Sidebar', () => {
  it('lists the entries in order with their tour ids', () => {
    installBackendStandIn({ label: 'dashboard' });
    renderSidebar('/dashboard');
    expect(navButtons().map((b) => [b.textContent, b.id])).toEqual([
      ['Dashboard', 'tour-nav-dashboard'],
      ['Chats', 'tour-nav-chats'],
      ['System prompts', 'tour-nav-system-prompts'],
      ['Interview prep', 'tour-nav-dashboard-interview-prep'],
      ['Wiki', 'tour-nav-wiki'],
      ['App Settings', 'tour-nav-settings'],
      ['Responses', 'tour-nav-responses'],
      ['Screenshot', 'tour-nav-screenshot'],
      ['Audio', 'tour-nav-audio'],
      ['Cursor & Shortcuts', 'tour-nav-shortcuts'],
      ['Account', 'tour-nav-account'],
    ]);
    expect(screen.getByRole('button', { name: 'Quit Halvore' })).toBeInTheDocument();
  });

  it.each([
    ['/dashboard', ['Dashboard']],
    ['/dashboard/interview-prep', ['Dashboard', 'Interview prep']],
    ['/chats/view/conv_1_abc', ['Chats']],
    ['/rud-irozu', []],
    ['/context-profiles', []],
  ])('on %s highlights %o', (path, labels) => {
    installBackendStandIn({ label: 'dashboard' });
    renderSidebar(path);
    const active = navButtons().filter((b) => b.getAttribute('aria-current') === 'page');
    expect(active.map((b) => b.textContent)).toEqual(labels);
  });

  it('navigates on a click of an entry', async () => {
    installBackendStandIn({ label: 'dashboard' });
    renderSidebar('/dashboard');
    fireEvent.click(screen.getByRole('button', { name: 'Cursor & Shortcuts' }));
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent('/shortcuts'));
  });

  it.each([
    ['Enter', 'click'],
    [' ', 'key'],
    ['Enter', 'key'],
  ])('the brand goes home (%o by %s)', async (key, how) => {
    installBackendStandIn({ label: 'dashboard' });
    renderSidebar('/wiki');
    const brand = screen.getByRole('button', { name: 'Halvore' });
    if (how === 'click') fireEvent.click(brand);
    else fireEvent.keyDown(brand, { key });
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent(/^\/dashboard$/));
  });

  it('ignores other keys on the brand', async () => {
    installBackendStandIn({ label: 'dashboard' });
    renderSidebar('/wiki');
    fireEvent.keyDown(screen.getByRole('button', { name: 'Halvore' }), { key: 'a' });
    await act(async () => {});
    expect(screen.getByTestId('where')).toHaveTextContent('/wiki');
  });

  it('shows the version, or Unknown when the command fails', async () => {
    installBackendStandIn({ label: 'dashboard' });
    const { unmount } = renderSidebar('/dashboard');
    expect(screen.getByTestId('app-version')).toHaveTextContent('Loading…');
    await waitFor(() => expect(screen.getByTestId('app-version')).toHaveTextContent(`v${APP_VERSION}`));
    unmount();

    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const backend = installBackendStandIn({ label: 'dashboard' });
    backend.handle('get_app_version', () => {
      throw 'no version';
    });
    renderSidebar('/dashboard');
    await waitFor(() => expect(screen.getByTestId('app-version')).toHaveTextContent('vUnknown'));
    expect(errors).toHaveBeenCalledWith('Failed to get app version:', 'no version');
  });

  it('quits the program from the footer', () => {
    const backend = installBackendStandIn({ label: 'dashboard' });
    renderSidebar('/dashboard');
    fireEvent.click(screen.getByRole('button', { name: 'Quit Halvore' }));
    expect(backend.callsOf('exit_app')).toHaveLength(1);
  });
});

const never = new Promise<never>(() => undefined);

function Slow(): never {
  return use(never);
}

function Broken(): never {
  throw new Error('page exploded');
}

describe('DashboardLayout', () => {
  const renderAt = (path: string) =>
    render(
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route element={<DashboardLayout />}>
            <Route path="/dashboard" element={<h1>Home page</h1>} />
            <Route path="/broken" element={<Broken />} />
            <Route path="/wiki" element={<Slow />} />
          </Route>
        </Routes>
      </MemoryRouter>,
    );

  it('shows the page beside the sidebar, and the strip moves the window', () => {
    const backend = installBackendStandIn({ label: 'dashboard' });
    const { container } = renderAt('/dashboard');
    expect(screen.getByRole('heading', { name: 'Home page' })).toBeInTheDocument();
    expect(screen.getByRole('navigation', { name: 'Main navigation' })).toBeInTheDocument();
    const strip = container.querySelector('[data-halvore-drag-region]')!;
    fireEvent.mouseDown(strip, { button: 2 });
    fireEvent.mouseDown(strip, { button: 0 });
    expect(backend.callsOf('plugin:window|start_dragging')).toHaveLength(1);
  });

  it('dims the entries that are not active while the next page is prepared', async () => {
    installBackendStandIn({ label: 'dashboard' });
    renderAt('/dashboard');
    expect(document.querySelectorAll('.dashboard-sidebar__link--dimmed')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Wiki' }));
    await waitFor(() => expect(document.querySelectorAll('.dashboard-sidebar__link--dimmed')).toHaveLength(10));
    expect(screen.getByRole('button', { name: 'Dashboard' })).not.toHaveClass('dashboard-sidebar__link--dimmed');
    expect(screen.getByRole('heading', { name: 'Home page' })).toBeInTheDocument();
  });

  it('replaces the whole frame by the error screen when a page fails to render', () => {
    installBackendStandIn({ label: 'dashboard' });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    renderAt('/broken');
    expect(screen.getByRole('heading', { name: 'Oops!' })).toBeInTheDocument();
    expect(screen.queryByRole('navigation')).not.toBeInTheDocument();
    const logged = errors.mock.calls.find((call) => call[0] === 'Dashboard error boundary:');
    expect(logged?.[1]).toEqual(new Error('page exploded'));
    expect(logged?.[2]).toMatch(/Broken/);
  });
});

const NOW = Date.now();

describe('DashboardUsageStats', () => {
  const insertEvents = (backend: ReturnType<typeof installBackendStandIn>, count: number, models: number) => {
    const insert = backend.db.prepare(
      `INSERT INTO ai_usage_events (created_at, provider_id, model_id, source, input_tokens, output_tokens,
         estimated_cost_usd, had_image) VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    const sources = ['interview', 'listen', 'prompt_generator'];
    for (let i = 0; i < count; i++) {
      insert.run(
        NOW - i * 1000,
        'prov',
        `model-${i % models}`,
        sources[i % 3],
        1500,
        500,
        0.002 * (i + 1),
        i === 0 ? 1 : 0,
      );
    }
  };

  it('shows placeholders, then the empty line when nothing was recorded', async () => {
    installBackendStandIn({ label: 'dashboard' });
    const { container } = render(<DashboardUsageStats />);
    expect(container.querySelector('[aria-busy="true"]')).not.toBeNull();
    expect(
      await screen.findByText(
        'No AI usage recorded yet. Estimates appear after interview answers, chat, or prompt generation.',
      ),
    ).toBeInTheDocument();
  });

  it('shows the empty line after a failed read', async () => {
    const backend = installBackendStandIn({ label: 'dashboard' });
    backend.handle('plugin:sql|select', () => {
      throw 'database is locked';
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<DashboardUsageStats />);
    expect(await screen.findByText(/^No AI usage recorded yet/)).toBeInTheDocument();
    expect(errors.mock.calls.some((call) => call[0] === 'Failed to load usage stats:')).toBe(true);
  });

  it('shows totals, the first 8 models and the 5 newest events', async () => {
    const backend = installBackendStandIn({ label: 'dashboard' });
    insertEvents(backend, 20, 20);
    render(<DashboardUsageStats />);
    const table = await screen.findByRole('table');
    expect(within(table).getAllByRole('row')).toHaveLength(1 + 8);
    expect(screen.getByText('Total requests').nextSibling).toHaveTextContent('20');
    expect(screen.getByText('Input tokens').nextSibling).toHaveTextContent('30.0k');
    expect(screen.getByText('Output tokens').nextSibling).toHaveTextContent('10.0k');
    expect(screen.getByText('All time: $0.42')).toBeInTheDocument();
    const recent = screen.getAllByRole('listitem');
    expect(recent.map((item) => item.firstChild?.textContent)).toEqual([
      'Interview · model-0 · screenshot',
      'listen · model-1',
      'Prompt gen · model-2',
      'Interview · model-3',
      'listen · model-4',
    ]);
    // The costliest model first: model-19 at 0.04, 1.5k in and 500 out.
    expect(
      within(within(table).getAllByRole('row')[1]!)
        .getAllByRole('cell')
        .map((c) => c.textContent),
    ).toEqual(['model-19prov', '1', '2.0k', '$0.04']);
  });
});
