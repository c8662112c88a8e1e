import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getShortcutsConfig, updateShortcutBinding } from '../settings/shortcuts';
import { installBackendStandIn } from '../testing/backend';
import { boot, monitorIndexFromLabel, windowContent } from './boot';
import { ErrorBoundary } from '../kit/ErrorBoundary';
import { ErrorLayout } from '../kit/ErrorLayout';

afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.removeAttribute('data-window');
  window.history.replaceState(null, '', '/');
});

const onboarded = () => localStorage.setItem('halvore_onboarded', 'true');

function at(path: string) {
  window.history.replaceState(null, '', path);
}

function renderWindow(label: string, path: string) {
  at(path);
  return render(<>{windowContent(label)}</>);
}

describe('window roles', () => {
  it.each([
    ['capture-overlay-2', 2],
    ['capture-overlay-x', 0],
    ['capture-overlay-', 0],
    ['capture-overlay-12abc', 12],
  ])('%s renders only the selection view of monitor %i', (label, monitor) => {
    const backend = installBackendStandIn({ label });
    const read = vi.spyOn(Storage.prototype, 'getItem');
    const { container } = renderWindow(label, '/');
    expect(container.children).toHaveLength(1);
    const view = container.firstElementChild as HTMLElement;
    expect(view.className).toBe('selection-view');
    expect(view.dataset.monitorIndex).toBe(String(monitor));
    expect(view.children).toHaveLength(0);
    expect(monitorIndexFromLabel(label)).toBe(monitor);
    expect(read).not.toHaveBeenCalled();
    expect(backend.calls).toEqual([]);
  });

  it('marks the dashboard document and renders into the root', async () => {
    installBackendStandIn({ label: 'dashboard' });
    onboarded();
    at('/chats');
    const root = document.createElement('div');
    document.body.appendChild(root);
    let app: ReturnType<typeof boot> | undefined;
    act(() => {
      app = boot(root);
    });
    expect(document.documentElement.getAttribute('data-window')).toBe('dashboard');
    // The dashboard's pages are scripts loaded on demand, which takes a while on a busy machine.
    expect(await screen.findByRole('heading', { name: 'All conversations' }, { timeout: 10_000 })).toBeInTheDocument();
    act(() => app?.unmount());
    root.remove();
  });
});

describe('routes', () => {
  it.each(['/account', '/rud-irozu'])('%s shows the account page, loaded on demand', async (path) => {
    installBackendStandIn({ label: 'dashboard' });
    onboarded();
    renderWindow('dashboard', path);
    // The page's own script is loaded first, which takes a while on a busy machine.
    expect(await screen.findByRole('heading', { name: 'Account' }, { timeout: 10_000 })).toBeInTheDocument();
    expect(screen.getByTestId('dashboard-layout')).toBeInTheDocument();
  });

  it('renders an empty body for a path outside the table', () => {
    installBackendStandIn({ label: 'dashboard' });
    onboarded();
    const { container } = renderWindow('dashboard', '/nowhere');
    expect(container.innerHTML).toBe('');
  });

  it('follows dashboard-navigate with the trimmed path and ignores blank ones', async () => {
    const backend = installBackendStandIn({ label: 'dashboard' });
    onboarded();
    renderWindow('dashboard', '/dashboard');
    await screen.findByRole('heading', { name: 'Halvore', level: 1 }, { timeout: 10_000 });
    for (const path of ['', '   ', undefined]) {
      act(() => backend.emitFromBackend('dashboard-navigate', { path }));
      expect(window.location.pathname).toBe('/dashboard');
    }
    const entries = window.history.length;
    act(() => backend.emitFromBackend('dashboard-navigate', { path: '  /wiki  ' }));
    expect(await screen.findByRole('heading', { name: 'Wiki' })).toBeInTheDocument();
    expect(window.location.pathname).toBe('/wiki');
    expect(window.history.length).toBe(entries + 1);
  });

  it('gives up the overlay keyboard when the dashboard gains focus', async () => {
    const backend = installBackendStandIn({ label: 'dashboard' });
    onboarded();
    renderWindow('dashboard', '/dashboard');
    await screen.findByRole('heading', { name: 'Halvore', level: 1 }, { timeout: 10_000 });
    const before = backend.callsOf('ensure_keyboard_focus').length;
    act(() => {
      backend.emitFromBackend('window://focus-changed', false);
      backend.emitFromBackend('window://focus-changed', true);
    });
    await waitFor(() => expect(backend.callsOf('ensure_keyboard_focus').slice(before)).toEqual([{ active: false }]));
  });
});

describe('onboarding', () => {
  it('the overlay asks for the dashboard at /onboarding and stays at /', async () => {
    const backend = installBackendStandIn({ label: 'main' });
    renderWindow('main', '/');
    // The bar shows once the window's start-up commands have run.
    await screen.findByPlaceholderText('Ask me anything...');
    await waitFor(() => expect(backend.callsOf('open_dashboard')).toEqual([{ path: '/onboarding' }]));
    expect(window.location.pathname).toBe('/');
  });

  it('an overlay still loading asks for the dashboard on its load event, once', async () => {
    const backend = installBackendStandIn({ label: 'main' });
    const state = vi.spyOn(document, 'readyState', 'get').mockReturnValue('loading');
    renderWindow('main', '/');
    await screen.findByPlaceholderText('Ask me anything...');
    expect(backend.callsOf('open_dashboard')).toEqual([]);
    state.mockReturnValue('complete');
    act(() => {
      window.dispatchEvent(new Event('load'));
      window.dispatchEvent(new Event('load'));
    });
    await waitFor(() => expect(backend.callsOf('open_dashboard')).toEqual([{ path: '/onboarding' }]));
  });

  it('the dashboard is redirected without a new history entry, then stays', async () => {
    const backend = installBackendStandIn({ label: 'dashboard' });
    const entries = window.history.length;
    renderWindow('dashboard', '/chats');
    expect(await screen.findByRole('heading', { name: 'Welcome to Halvore' })).toBeInTheDocument();
    expect(window.location.pathname).toBe('/onboarding');
    expect(window.history.length).toBe(entries);
    expect(backend.callsOf('open_dashboard')).toEqual([]);
  });

  it('the overlay route shows the bar with the window settings and sends the stored shortcut table', async () => {
    updateShortcutBinding('screenshot', 'ctrl+alt+s');
    const backend = installBackendStandIn({ label: 'main' });
    onboarded();
    renderWindow('main', '/');
    await screen.findByPlaceholderText('Ask me anything...');
    expect(document.querySelector('[data-overlay-icon-size]')).toHaveAttribute('data-overlay-icon-size', 'md');
    await waitFor(() => expect(backend.callsOf('update_shortcuts')).toContainEqual({ config: getShortcutsConfig() }));
  });

  it('nothing happens once onboarding is done', async () => {
    const backend = installBackendStandIn({ label: 'main' });
    onboarded();
    renderWindow('main', '/');
    await screen.findByPlaceholderText('Ask me anything...');
    expect(backend.callsOf('open_dashboard')).toEqual([]);
  });
});

describe('error screens', () => {
  it('replaces the tree with the full error screen', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const Broken = () => {
      throw new Error('render failed');
    };
    render(
      <ErrorBoundary fallback={(error) => <ErrorLayout error={error} />}>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Oops!' })).toBeInTheDocument();
    expect(screen.getByText('Something unexpected happened')).toBeInTheDocument();
    expect(screen.getByText("Don't worry! Just click the reload button below to restart the app.")).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Reload' })).toBeInTheDocument();
    expect(screen.queryByText('render failed')).toBeNull();
    // The wordmark, in its light and its dark version.
    expect(screen.getByRole('alert').querySelectorAll('svg.hv-app-logo__light, svg.hv-app-logo__dark')).toHaveLength(2);
  });

  it('has a compact form for the overlay bar whose handle still moves the window', async () => {
    const backend = installBackendStandIn();
    render(<ErrorLayout isCompact />);
    expect(screen.getByText('Oops! Something went wrong. Click reload to restart the app.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Reload' })).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByTitle('Drag to move'), { button: 0 });
    await waitFor(() => expect(backend.state.dragsStarted).toBe(1));
  });
});

describe('initDesktopLogging', () => {
  it('returns one attachment and mirrors records without terminal escapes', async () => {
    const backend = installBackendStandIn();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    // A fresh module, as on a page load: the attachment lives as long as the page.
    vi.resetModules();
    const { initDesktopLogging } = await import('./desktopLogging');
    const first = initDesktopLogging();
    expect(initDesktopLogging()).toBe(first);
    await first;
    backend.emitFromBackend('log://log', { level: 4, message: '\u001b[33mdisk almost full\u001b[0m' });
    expect(warn).toHaveBeenCalledWith('disk almost full');
  });
});
