import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import { AppProvider } from './AppProvider';
import SettingsRoute from './SettingsRoute';
import { ThemeProvider } from './ThemeProvider';

afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.className = '';
  document.documentElement.removeAttribute('style');
});

function stored(key: string) {
  const text = localStorage.getItem(key);
  return text === null ? null : JSON.parse(text);
}

async function openPage(options: Parameters<typeof installBackendStandIn>[0] = {}): Promise<BackendStandIn> {
  const backend = installBackendStandIn({ label: 'dashboard', ...options });
  render(
    <ThemeProvider>
      <AppProvider>
        <SettingsRoute />
      </AppProvider>
    </ThemeProvider>,
  );
  await screen.findByText('Live overlay');
  await waitFor(() => expect(localStorage.getItem('autostart_initialized')).toBe('true'));
  return backend;
}

const broadcasts = (backend: BackendStandIn) =>
  backend.calls
    .filter((c) => c.cmd === 'plugin:event|emit' && c.args.event === 'overlay-customization-changed')
    .map((c) => c.args.payload);

describe('overlay section', () => {
  it.each([
    ['Expanded panel height', 'expandedHeight', 500, 600],
    ['Expanded panel height', 'expandedHeight', 520, 520],
    ['Expanded panel height', 'expandedHeight', 720, 720],
    ['Width', 'width', 1000, 1000],
    ['Width', 'width', 400, 400],
    ['Collapsed height', 'collapsedHeight', 220, 220],
  ])('%s set to %i stores and shows %i, and tells the overlay', async (label, key, value, expected) => {
    const backend = await openPage();
    const slider = screen.getByLabelText(label);
    expect(slider).toHaveAttribute('min');
    act(() => {
      fireEvent.change(slider, { target: { value: String(value) } });
    });
    expect(stored('overlay_customization').dimensions[key]).toBe(expected);
    expect(screen.getByTestId(`overlay-${key}-value`)).toHaveTextContent(`${expected}px`);
    expect(slider).toHaveValue(String(expected));
    await waitFor(() => expect(broadcasts(backend).at(-1)).toMatchObject({ dimensions: { [key]: expected } }));
  });

  it('sliders stop at the limits', async () => {
    await openPage();
    const ranges = ['Width', 'Collapsed height', 'Expanded panel height'].map((label) => {
      const s = screen.getByLabelText(label);
      return [s.getAttribute('min'), s.getAttribute('max'), s.getAttribute('step')];
    });
    expect(ranges).toEqual([
      ['400', '1000', '10'],
      ['100', '220', '2'],
      ['320', '720', '20'],
    ]);
  });

  it('a control switch stores the control off and leaves the size alone; button size is stored', async () => {
    const backend = await openPage();
    const before = stored('overlay_customization')?.dimensions ?? null;
    const handle = screen.getByRole('switch', { name: 'Drag handle' });
    expect(handle).toHaveAttribute('aria-checked', 'true');
    fireEvent.click(handle);
    expect(handle).toHaveAttribute('aria-checked', 'false');
    const record = stored('overlay_customization');
    expect(record.controls.dragHandle).toBe(false);
    expect(record.controls.updater).toBe(true);
    if (before !== null) expect(record.dimensions).toEqual(before);

    fireEvent.click(screen.getByRole('button', { name: 'Large' }));
    expect(stored('overlay_customization').iconSize).toBe('lg');
    expect(screen.getByRole('button', { name: 'Large' })).toHaveAttribute('aria-pressed', 'true');
    await waitFor(() => expect(broadcasts(backend).at(-1)).toMatchObject({ iconSize: 'lg' }));
  });

  it('lists the controls by group in order', async () => {
    await openPage();
    const groups = [...document.querySelectorAll('[data-group]')].map((g) => [
      g.getAttribute('data-group'),
      [...g.querySelectorAll('[role="switch"]')].map((s) => s.getAttribute('aria-label')),
    ]);
    expect(groups).toEqual([
      ['idle', ['Interview mode', 'Voice input', 'Text input', 'Screenshot', 'Attach files', 'Dashboard']],
      ['listening', ['Audio waveform', 'Wiki source badge', 'Status text']],
      ['chrome', ['Drag handle', 'App updater']],
    ]);
  });
});

describe('theme section', () => {
  it.each([
    ['Light', 'light', 'Light Mode', 'Using light theme for better visibility in bright environments'],
    ['Dark', 'dark', 'Dark Mode', 'Using dark theme for comfortable viewing in low light'],
    ['System', 'system', 'System', 'Using dark theme for comfortable viewing in low light'],
  ])('choosing %s stores %s and reads "%s"', async (item, value, label, line) => {
    localStorage.setItem('theme', value === 'light' ? 'dark' : 'light');
    await openPage();
    fireEvent.click(screen.getByRole('button', { name: 'Choose theme' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: item }));
    expect(localStorage.getItem('theme')).toBe(value);
    expect(screen.getByText(label)).toBeInTheDocument();
    expect(screen.getByText(line)).toBeInTheDocument();
    if (value !== 'system') expect(document.documentElement).toHaveClass(value);
  });

  it('the transparency slider stores its value', async () => {
    await openPage();
    fireEvent.change(screen.getByLabelText('Window Transparency'), { target: { value: '65' } });
    expect(localStorage.getItem('transparency')).toBe('65');
    expect(document.documentElement.style.getPropertyValue('--opacity')).toBe('0.35');
  });
});

describe('window switches', () => {
  it('a record without autostart shows it on; switching off removes the login entry', async () => {
    localStorage.setItem('customizable', JSON.stringify({ appIcon: { isVisible: true } }));
    const backend = await openPage({ state: { autostart: true } });
    const toggle = screen.getByRole('switch', { name: 'Toggle autostart' });
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByText('Halvore will launch automatically on system startup')).toBeInTheDocument();
    fireEvent.click(toggle);
    await waitFor(() => expect(backend.state.autostart).toBe(false));
    expect(stored('customizable').autostart).toEqual({ isEnabled: false });
    expect(screen.getByText('Halvore will not launch automatically')).toBeInTheDocument();
  });

  it('a failing autostart facility puts the flag and the switch back', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await openPage({
      commands: {
        'plugin:autostart|disable': () => {
          throw 'no autostart directory';
        },
      },
    });
    const toggle = screen.getByRole('switch', { name: 'Toggle autostart' });
    fireEvent.click(toggle);
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to toggle autostart:', 'no autostart directory'));
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    expect(stored('customizable').autostart).toEqual({ isEnabled: true });
  });

  it('always on top and the taskbar entry reach the back end with their texts', async () => {
    const backend = await openPage();
    const onTop = screen.getByRole('switch', { name: 'Toggle to Disabled always on top' });
    expect(onTop).toHaveAttribute('title', 'Toggle to Disabled always on top');
    expect(screen.getByText('Disable Always On Top')).toBeInTheDocument();
    fireEvent.click(onTop);
    const off = await screen.findByRole('switch', { name: 'Toggle to Enabled always on top' });
    expect(off).toHaveAttribute('title', 'Toggle to Enabled always on top');
    expect(screen.getByText('Window behaves like normal applications')).toBeInTheDocument();
    await waitFor(() => expect(backend.state.alwaysOnTop).toBe(false));

    // A new installation starts without a taskbar entry.
    expect(screen.getByText('Show Icon in Dock/Taskbar')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('switch', { name: 'Toggle app icon visibility' }));
    expect(await screen.findByText('Hide Icon from Dock/Taskbar')).toBeInTheDocument();
    expect(screen.getByText('Toggle to make App Icon Hidden')).toBeInTheDocument();
    await waitFor(() => expect(backend.state.appIconVisible).toBe(true));
    expect(stored('customizable')).toMatchObject({ appIcon: { isVisible: true }, alwaysOnTop: { isEnabled: false } });
  });
});
