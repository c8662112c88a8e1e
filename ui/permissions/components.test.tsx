import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn } from '../testing/backend';
import {
  FrostedCard,
  InterviewPermissionChecklist,
  OverlayVisibleWarning,
  PermissionNotice,
  SettingsSection,
  StealthCaptureBanner,
  StealthDisabledBanner,
  StealthDisabledBannerTimed,
  StealthOffInterviewConfirm,
  useStealthDisabledBannerCycle,
} from '.';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('useStealthDisabledBannerCycle', () => {
  it('shows 10 s, hides 30 s, and so on', async () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useStealthDisabledBannerCycle(true));
    const at: [number, boolean][] = [];
    for (const t of [0, 9_999, 10_000, 39_999, 40_000, 49_999, 50_000, 80_000]) {
      await act(() => vi.advanceTimersByTimeAsync(t - (at.at(-1)?.[0] ?? 0)));
      at.push([t, result.current]);
    }
    expect(at).toEqual([
      [0, true],
      [9_999, true],
      [10_000, false],
      [39_999, false],
      [40_000, true],
      [49_999, true],
      [50_000, false],
      [80_000, true],
    ]);
  });

  it.each([5_000, 25_000])('hides at once when turned off at %i ms and starts shown when turned on', async (off) => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ enabled }) => useStealthDisabledBannerCycle(enabled), {
      initialProps: { enabled: true },
    });
    await act(() => vi.advanceTimersByTimeAsync(off));
    rerender({ enabled: false });
    expect(result.current).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(result.current).toBe(false);
    rerender({ enabled: true });
    expect(result.current).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(result.current).toBe(false);
  });

  it('starts hidden when off, and cancels its timers when it goes away', () => {
    vi.useFakeTimers();
    expect(renderHook(() => useStealthDisabledBannerCycle(false)).result.current).toBe(false);
    const { unmount } = renderHook(() => useStealthDisabledBannerCycle(true));
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('stealth-off warnings', () => {
  it.each([
    [
      'OverlayVisibleWarning',
      () => <OverlayVisibleWarning />,
      'Overlay is visible — hide it before your interview.',
      'Fix in Settings',
    ],
    [
      'StealthDisabledBanner',
      () => <StealthDisabledBanner />,
      'Overlay visible — hidden from recordings when on.',
      'Open Settings',
    ],
  ])('%s says so and opens the settings page', async (_, view, text, button) => {
    const backend = installBackendStandIn();
    render(view());
    expect(screen.getByText(text)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(backend.callsOf('open_dashboard')).toEqual([{ path: '/settings' }]));
  });

  it('the timed banner follows the cycle while enabled', async () => {
    vi.useFakeTimers();
    const { rerender } = render(<StealthDisabledBannerTimed enabled />);
    expect(screen.getByRole('status')).toHaveClass('hv-fade-in');
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(screen.queryByRole('status')).toBeNull();
    rerender(<StealthDisabledBannerTimed enabled={false} />);
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('StealthOffInterviewConfirm', () => {
  it('renders nothing while closed', () => {
    const { container } = render(
      <StealthOffInterviewConfirm
        open={false}
        onContinueWithoutStealth={vi.fn()}
        onEnableStealthAndContinue={vi.fn()}
        onDismiss={vi.fn()}
      />,
    );
    expect(container).toBeEmptyDOMElement();
  });

  it('asks with three answers, in order, each to its own handler', () => {
    const handlers = { hide: vi.fn(), visible: vi.fn(), cancel: vi.fn() };
    render(
      <StealthOffInterviewConfirm
        open
        onContinueWithoutStealth={handlers.visible}
        onEnableStealthAndContinue={handlers.hide}
        onDismiss={handlers.cancel}
      />,
    );
    const dialog = screen.getByRole('alertdialog', { name: 'Overlay is visible' });
    expect(dialog).toHaveAccessibleDescription(
      'The overlay may appear in screen recordings and screen share. Continue with it visible, or hide it before starting interview mode.',
    );
    const buttons = screen.getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(['Hide overlay', 'Continue visible', 'Cancel']);
    buttons.forEach((b) => fireEvent.click(b));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect([handlers.hide, handlers.visible, handlers.cancel].map((h) => h.mock.calls.length)).toEqual([1, 1, 2]);
  });
});

describe('StealthCaptureBanner', () => {
  it('shows the selection and its size until it is captured or closed', async () => {
    const backend = installBackendStandIn();
    render(<StealthCaptureBanner />);
    const text = () => screen.queryByTestId('stealth-capture-banner')?.textContent ?? null;
    // The listeners are registered asynchronously.
    await waitFor(() => {
      act(() => backend.emitFromBackend('capture-selection-started', null));
      expect(text()).not.toBeNull();
    });
    expect(text()).toBe('Hidden screenshot — drag to select on screen · Esc to cancel');
    act(() => backend.emitFromBackend('capture-selection-progress', { width: 640, height: 480 }));
    expect(text()).toBe('Hidden screenshot — drag to select on screen (640 × 480) · Esc to cancel');
    expect(screen.getByText('Esc').tagName).toBe('KBD');
    act(() => backend.emitFromBackend('capture-selection-progress', { width: 'wide' }));
    expect(text()).toContain('(640 × 480)');

    act(() => backend.emitFromBackend('captured-selection', 'iVBOR'));
    expect(text()).toBeNull();
    act(() => backend.emitFromBackend('capture-selection-started', null));
    expect(text()).toBe('Hidden screenshot — drag to select on screen · Esc to cancel');
    act(() => backend.emitFromBackend('capture-selection-progress', { width: 12, height: 30 }));
    act(() => backend.emitFromBackend('capture-closed', null));
    expect(text()).toBeNull();
  });
});

describe('PermissionNotice', () => {
  it.each([
    [undefined, 'Open Settings'],
    ['Open Microphone Settings', 'Open Microphone Settings'],
  ])('with label %j offers %j', (settingsLabel, label) => {
    const onOpenSettings = vi.fn();
    render(
      <PermissionNotice
        message="Halvore needs Microphone access."
        settingsLabel={settingsLabel}
        onOpenSettings={onOpenSettings}
      />,
    );
    expect(screen.getByRole('status')).toHaveTextContent('Halvore needs Microphone access.');
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(onOpenSettings).toHaveBeenCalledTimes(1);
  });

  it('has a compact form', () => {
    render(<PermissionNotice message="m" onOpenSettings={vi.fn()} compact className="extra" />);
    expect(screen.getByRole('status')).toHaveClass('hv-permission-notice--compact', 'extra');
  });
});

describe('layout pieces', () => {
  it('pass their class, id and attributes on', () => {
    render(
      <>
        <FrostedCard className="a" data-testid="card" aria-label="Card">
          x
        </FrostedCard>
        <SettingsSection id="audio" className="b">
          y
        </SettingsSection>
      </>,
    );
    expect(screen.getByTestId('card')).toHaveClass('hv-frosted-card', 'a');
    expect(screen.getByTestId('card')).toHaveAttribute('aria-label', 'Card');
    const section = document.getElementById('audio')!;
    expect(section.tagName).toBe('SECTION');
    expect(section).toHaveClass('hv-settings-section', 'b');
  });
});

describe('InterviewPermissionChecklist', () => {
  it('renders nothing on Linux', () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    const { container } = render(<InterviewPermissionChecklist />);
    expect(container).toBeEmptyDOMElement();
  });

  it('lists what Windows needs and re-checks after a grant', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Win32');
    let audio = false;
    installBackendStandIn({
      commands: { check_system_audio_access: () => audio, probe_system_audio_access: () => audio },
    });
    render(<InterviewPermissionChecklist />);
    await screen.findByText('Windows permissions (0/1 required)', {}, { timeout: 5000 });
    expect(screen.getByText('Complete the required permissions above before going live.')).toBeInTheDocument();
    expect(screen.getByText('Microphone (optional)')).toBeInTheDocument();
    const audioCard = document.querySelector('[data-kind="system_audio"]')!;
    expect(audioCard).toHaveClass('hv-permission-card--missing');

    audio = true;
    fireEvent.click(screen.getAllByRole('button', { name: 'Grant access' })[0]!);
    await screen.findByText('Windows permissions (1/1 required)', {}, { timeout: 5000 });
    expect(
      screen.getByText('Required permissions look good — you can open the overlay for a live interview.'),
    ).toBeInTheDocument();
    expect(document.querySelector('[data-kind="system_audio"]')).toHaveClass('hv-permission-card--granted');
  });
});
