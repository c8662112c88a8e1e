import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_CUSTOMIZABLE_STATE } from '../../settings/customizable';
import { DEFAULT_OVERLAY_CUSTOMIZATION, type OverlayCustomization } from '../../settings/overlayCustomization';
import { getShortcutsConfig } from '../../settings/shortcuts';
import { getConversationById } from '../../stores/conversations';
import { installBackendStandIn } from '../../testing/backend';
import { OverlayApp, type OverlayAppEnvironment } from './OverlayApp';
import { OverlayErrorBoundary } from './OverlayErrorBoundary';
import { migrateChatHistoryOnce, reportableShortcutFailures, useOverlayApp } from './useOverlayApp';

afterEach(() => vi.restoreAllMocks());

function environment(customization: Partial<OverlayCustomization> = {}): OverlayAppEnvironment {
  return {
    overlayCustomization: { ...structuredClone(DEFAULT_OVERLAY_CUSTOMIZATION), ...customization },
    setOverlayDimensions: vi.fn(),
    customizable: structuredClone(DEFAULT_CUSTOMIZABLE_STATE),
    systemPrompt: '',
    screenshotConfiguration: { mode: 'manual', autoPrompt: '', enabled: true },
    setScreenshotConfiguration: vi.fn(),
    selectedSttProvider: { provider: 'auto', variables: { locale: 'auto' } },
    allSttProviders: [],
    selectedAudioDevices: { input: { id: '', name: '' }, output: { id: '', name: '' } },
    stealthModeEnabled: true,
    setStealthModeEnabled: vi.fn(async () => undefined),
    supportsImages: true,
    halvoreApiEnabled: true,
    transparency: 20,
    onSetTransparency: vi.fn(),
  };
}

const frame = () => document.querySelector<HTMLElement>('[data-slot="overlay-panel"]')!;

describe('OverlayApp', () => {
  it('with every control off the bar holds only the mark, the name and the resize corners', async () => {
    installBackendStandIn({ label: 'main' });
    const off = Object.fromEntries(Object.keys(DEFAULT_OVERLAY_CUSTOMIZATION.controls).map((id) => [id, false]));
    render(<OverlayApp environment={environment({ controls: off })} />);

    expect(within(frame()).getByText('Halvore')).toBeInTheDocument();
    expect(screen.queryByPlaceholderText('Ask me anything...')).toBeNull();
    const buttons = within(frame())
      .getAllByRole('button')
      .map((b) => b.getAttribute('aria-label'));
    expect(buttons).toEqual(['nw', 'ne', 'sw', 'se'].map((c) => `Resize overlay from ${c} corner`));
    expect(frame().querySelector('.hv-overlay__toolbar-row')!.children).toHaveLength(0);
    expect(frame().dataset.expanded).toBe('false');
    expect(screen.getByTitle('Drag to move')).toHaveAttribute('data-halvore-drag-region');
  });

  it('a typed question is answered in the panel and stored; closing the panel collapses the window at once', async () => {
    const backend = installBackendStandIn({ label: 'main' });
    render(<OverlayApp environment={environment()} />);
    await waitFor(() => expect(backend.state.windowSize).toEqual({ width: 400, height: 100 }));

    const field = screen.getByPlaceholderText('Ask me anything...');
    fireEvent.change(field, { target: { value: 'What is a closure?' } });
    fireEvent.keyDown(field, { key: 'Enter' });

    const panel = await waitFor(() => {
      const element = document.querySelector('[data-slot="overlay-completion-panel"]');
      expect(element).toHaveTextContent('I would start by clarifying the requirements.');
      return element!;
    });
    expect(frame().contains(panel)).toBe(true);
    expect(frame().dataset.expanded).toBe('true');
    // Expanded: the stored width, the bar plus the stored panel height.
    await waitFor(() => expect(backend.state.windowSize).toEqual({ width: 480, height: 708 }));
    // Stored, and the conversation button counts its two messages.
    const history = await screen.findByRole('button', { name: 'View Current Conversation' });
    expect(history).toHaveTextContent('2');
    expect(history).toHaveAttribute('aria-pressed', 'false');
    const id = backend.db.prepare('SELECT id FROM conversations').get() as { id: string };
    expect((await getConversationById(id.id))?.messages.map((m) => m.content)).toEqual([
      'What is a closure?',
      'I would start by clarifying the requirements.',
    ]);

    const sizes = backend.callsOf('set_window_height').length;
    fireEvent.click(screen.getByRole('button', { name: 'Clear conversation' }));
    expect(document.querySelector('[data-slot="overlay-completion-panel"]')).toBeNull();
    await waitFor(() => expect(backend.state.windowSize).toEqual({ width: 400, height: 100 }));
    // At once, not after the frame's quiet time.
    expect(backend.callsOf('set_window_height').length).toBeGreaterThan(sizes);
  });

  it('the conversation button opens the current conversation panel', async () => {
    installBackendStandIn({ label: 'main' });
    render(<OverlayApp environment={environment()} />);
    const field = screen.getByPlaceholderText('Ask me anything...');
    fireEvent.change(field, { target: { value: 'Why?' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.click(await screen.findByRole('button', { name: 'View Current Conversation' }));
    expect(await screen.findByText('Current Conversation')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'View Current Conversation' })).toHaveAttribute('aria-pressed', 'true');
  });

  it('a width changed in the dashboard while collapsed leaves the window width alone', async () => {
    const backend = installBackendStandIn({ label: 'main' });
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const wide = this.dataset.slot === 'overlay-panel';
      return { width: wide ? 520 : 0, height: wide ? 64 : 0 } as DOMRect;
    });
    const env = environment();
    const { rerender } = render(<OverlayApp environment={env} />);
    await waitFor(() => expect(backend.state.windowSize).toEqual({ width: 520, height: 100 }));
    const calls = backend.callsOf('set_window_height').length;
    const wider = { ...env.overlayCustomization, dimensions: { ...env.overlayCustomization.dimensions, width: 700 } };
    rerender(<OverlayApp environment={{ ...env, overlayCustomization: wider }} />);
    await waitFor(() => expect(backend.callsOf('set_window_height').length).toBeGreaterThan(calls));
    expect(backend.state.windowSize).toEqual({ width: 520, height: 100 });
  });

  it('a customisation broadcast sizes the window again from the stored record', async () => {
    const backend = installBackendStandIn({ label: 'main' });
    render(<OverlayApp environment={environment()} />);
    await waitFor(() => expect(backend.callsOf('set_window_height').length).toBeGreaterThan(0));
    const calls = backend.callsOf('set_window_height').length;
    act(() => backend.emitFromBackend('overlay-customization-changed', { dimensions: 'ignored' }));
    await waitFor(() => expect(backend.callsOf('set_window_height').length).toBeGreaterThan(calls));
  });
});

describe('OverlayErrorBoundary', () => {
  function Boom({ fail }: { fail: boolean }) {
    if (fail) throw new Error('render failed');
    return <span>bar</span>;
  }

  it('shows the fallback in place of a failed tree and logs a reset when its key changes', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const { rerender } = render(
      <OverlayErrorBoundary resetKey="app-error" onReset={() => console.log('Reset')} fallback={<p>compact error</p>}>
        <Boom fail />
      </OverlayErrorBoundary>,
    );
    expect(screen.getByText('compact error')).toBeInTheDocument();
    rerender(
      <OverlayErrorBoundary resetKey="again" onReset={() => console.log('Reset')} fallback={<p>compact error</p>}>
        <Boom fail={false} />
      </OverlayErrorBoundary>,
    );
    expect(screen.getByText('bar')).toBeInTheDocument();
    expect(log).toHaveBeenCalledWith('Reset');
  });
});

describe('useOverlayApp', () => {
  const interviewEnvironment = {
    selectedSttProvider: { provider: 'auto', variables: { locale: 'auto' } },
    allSttProviders: [],
    systemPrompt: '',
    selectedAudioDevices: { input: { id: '', name: '' }, output: { id: '', name: '' } },
    stealthModeEnabled: true,
    setStealthModeEnabled: async () => undefined,
  };

  it('sends the stored shortcut table once more, and says so when that fails', async () => {
    const backend = installBackendStandIn({ label: 'main' });
    renderHook(() => useOverlayApp(interviewEnvironment));
    await waitFor(() => expect(backend.callsOf('update_shortcuts')).toContainEqual({ config: getShortcutsConfig() }));

    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend.handle('update_shortcuts', () => {
      throw 'refused';
    });
    renderHook(() => useOverlayApp(interviewEnvironment));
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to initialize shortcuts:', 'refused'));
  });

  it('raises the conversation events the question field listens to', () => {
    installBackendStandIn({ label: 'main' });
    const { result } = renderHook(() => useOverlayApp(interviewEnvironment));
    const seen: [string, unknown][] = [];
    const keep = (event: Event) => seen.push([event.type, (event as CustomEvent).detail]);
    window.addEventListener('conversationSelected', keep);
    window.addEventListener('newConversation', keep);
    result.current.handleSelectConversation({ id: 'conv_1_a' });
    result.current.handleNewConversation();
    window.removeEventListener('conversationSelected', keep);
    window.removeEventListener('newConversation', keep);
    expect(seen).toEqual([
      ['conversationSelected', { id: 'conv_1_a' }],
      ['newConversation', null],
    ]);
    expect(result.current.isHidden).toBe(false);
  });

  it('the visibility toggle changes nothing on this platform', async () => {
    const backend = installBackendStandIn({ label: 'main' });
    const { result } = renderHook(() => useOverlayApp(interviewEnvironment));
    await waitFor(() => expect(backend.callsOf('update_shortcuts').length).toBeGreaterThan(0));
    act(() => backend.emitFromBackend('toggle-window-visibility', true));
    expect(result.current.isHidden).toBe(false);
  });

  it('warns about the registration failures that name an action and a key', async () => {
    installBackendStandIn({ label: 'main' });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    renderHook(() => useOverlayApp(interviewEnvironment));
    const detail = [
      ['screenshot', 'ctrl+alt+s', 'taken'],
      ['', 'ctrl+x', 'no action'],
      ['focus', '', 'no key'],
    ];
    act(() => void window.dispatchEvent(new CustomEvent('shortcutRegistrationError', { detail })));
    expect(warn).toHaveBeenCalledWith('Some shortcuts could not be registered:', [detail[0]]);
    warn.mockClear();
    act(() => void window.dispatchEvent(new CustomEvent('shortcutRegistrationError', { detail: detail.slice(1) })));
    expect(warn).not.toHaveBeenCalled();
    expect(reportableShortcutFailures('not a list')).toEqual([]);
  });
});

describe('migrateChatHistoryOnce', () => {
  const legacy = [
    { id: 'a', title: 'First', messages: [], createdAt: 1, updatedAt: 1 },
    { id: 'b', title: 'Second', messages: [], createdAt: 2, updatedAt: 2 },
  ];

  it.each<[string, string | null, string | null, [string, ...unknown[]] | null]>([
    [
      'moves the old history and says how much',
      JSON.stringify(legacy),
      null,
      ['log', 'Successfully migrated 2 conversations to SQLite'],
    ],
    [
      'reports a history that does not parse',
      '{oops',
      null,
      ['error', 'Migration error:', 'Failed to parse localStorage data'],
    ],
    ['does nothing once done', JSON.stringify(legacy), 'true', null],
    ['says nothing when there was nothing to move', null, null, null],
  ])('%s', async (_, history, done, expected) => {
    const backend = installBackendStandIn({ label: 'main' });
    if (history !== null) localStorage.setItem('chat_history', history);
    if (done !== null) localStorage.setItem('chat_history_migrated_to_sqlite', done);
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await migrateChatHistoryOnce();
    const hookTexts = /conversations to SQLite$|^Migration error:$|^Critical migration failure:$/;
    const said = [...log.mock.calls.map((c) => ['log', ...c]), ...error.mock.calls.map((c) => ['error', ...c])].filter(
      (c) => hookTexts.test(String(c[1])),
    );
    expect(said).toEqual(expected === null ? [] : [expected]);
    const count = (backend.db.prepare('SELECT COUNT(*) AS n FROM conversations').get() as { n: number }).n;
    expect(count).toBe(expected?.[1] === 'Successfully migrated 2 conversations to SQLite' ? 2 : 0);
  });

  it('a thrown failure is critical', async () => {
    installBackendStandIn({ label: 'main' });
    localStorage.setItem('chat_history', JSON.stringify(legacy));
    const conversations = await import('../../stores/conversations');
    vi.spyOn(conversations, 'migrateLocalStorageToSQLite').mockRejectedValue(new Error('disk gone'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await migrateChatHistoryOnce();
    expect(error).toHaveBeenCalledWith('Critical migration failure:', expect.any(Error));
  });
});
