import { act, render, renderHook, waitFor } from '@testing-library/react';
import { memo, useEffect, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FULL_ANSWER_SYSTEM_PROMPT, FULL_ANSWER_SYSTEM_PROMPT_NAME } from '../answers/prompts';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import { AppProvider, useApp, useOverlayChrome, type AppContextValue } from './AppProvider';
import { overlayBlurCSSValue, overlaySurfaces } from './surfaces';
import { ThemeProvider, useTheme } from './ThemeProvider';

afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.className = '';
  document.documentElement.removeAttribute('style');
});

let context: AppContextValue | null = null;

function Probe() {
  const value = useApp();
  useEffect(() => {
    context = value;
  });
  return null;
}

function Providers({ children }: { children?: ReactNode }) {
  return (
    <ThemeProvider>
      <AppProvider>{children ?? <Probe />}</AppProvider>
    </ThemeProvider>
  );
}

const SHELL_COMMANDS = new Set([
  'update_shortcuts',
  'is_stealth_env_override',
  'get_stealth_mode',
  'set_stealth_mode',
  'set_app_icon_visibility',
  'set_always_on_top',
  'plugin:autostart|enable',
  'plugin:autostart|disable',
  'get_app_version',
]);

function shellLog(backend: BackendStandIn) {
  return backend.calls.filter((c) => SHELL_COMMANDS.has(c.cmd)).map((c) => [c.cmd, c.args]);
}

async function started(backend: BackendStandIn) {
  await waitFor(() => {
    expect(localStorage.getItem('autostart_initialized')).toBe('true');
    expect(backend.callsOf('set_always_on_top').length).toBeGreaterThan(0);
    expect(localStorage.getItem('selected_system_prompt_id')).not.toBeNull();
  });
}

function stored(key: string) {
  const text = localStorage.getItem(key);
  return text === null ? null : JSON.parse(text);
}

describe('start-up of a new installation', () => {
  it('writes the first-run defaults and talks to the back end in order', async () => {
    const backend = installBackendStandIn();
    render(<Providers />);
    await started(backend);

    expect({
      initialized: localStorage.getItem('halvore_initialized'),
      legacy: localStorage.getItem('corvella_initialized'),
      stt: stored('curl_selected_stt_provider'),
      api: localStorage.getItem('halvore_api_enabled'),
      images: localStorage.getItem('supports_images'),
      customizable: stored('customizable'),
      autostart: localStorage.getItem('autostart_initialized'),
      prompt: localStorage.getItem('system_prompt'),
    }).toEqual({
      initialized: 'true',
      legacy: 'true',
      stt: { provider: 'auto', variables: { locale: 'auto' } },
      api: 'true',
      images: 'true',
      customizable: {
        appIcon: { isVisible: false },
        alwaysOnTop: { isEnabled: true },
        autostart: { isEnabled: true },
        cursor: { type: 'invisible' },
      },
      autostart: 'true',
      prompt: FULL_ANSWER_SYSTEM_PROMPT,
    });
    const rows = backend.db.prepare('SELECT id, name FROM system_prompts').all() as { id: number; name: string }[];
    expect(rows.find((r) => String(r.id) === localStorage.getItem('selected_system_prompt_id'))?.name).toBe(
      FULL_ANSWER_SYSTEM_PROMPT_NAME,
    );
    expect(backend.state).toMatchObject({ autostart: true, stealth: true, appIconVisible: false, alwaysOnTop: true });
    expect(localStorage.getItem('halvore_onboarded')).toBeNull();

    const log = shellLog(backend);
    expect(log[0]).toEqual(['update_shortcuts', { config: expect.objectContaining({ bindings: expect.any(Object) }) }]);
    const order = log.map(([cmd]) => cmd);
    // Each step starts in turn; their later commands interleave at their waits.
    const starts = ['update_shortcuts', 'get_app_version', 'is_stealth_env_override', 'plugin:autostart|enable'];
    expect(starts.map((cmd) => order.indexOf(cmd))).toEqual([0, 1, 2, 3]);
    expect(log).toContainEqual(['set_stealth_mode', { enabled: true }]);
    // Only the stored window settings are pushed, never the transient defaults.
    expect(backend.callsOf('set_app_icon_visibility')).toEqual([{ visible: false }]);
    expect(backend.callsOf('set_always_on_top')).toEqual([{ enabled: true }]);
    expect(backend.callsOf('plugin:autostart|enable')).toEqual([{}]);
    expect(context!.selectedSttProvider).toEqual({ provider: 'auto', variables: { locale: 'auto' } });
    // On Linux the pointer stays visible whatever the setting says.
    expect(document.documentElement.style.getPropertyValue('--cursor-type')).toBe('default');
  });

  it('two windows starting together over one storage and database run the new-installation branch once', async () => {
    const backend = installBackendStandIn();
    const writes = vi.spyOn(Storage.prototype, 'setItem');
    render(
      <>
        <Providers />
        <Providers />
      </>,
    );
    await started(backend);
    await waitFor(() => expect(localStorage.getItem('halvore_onboarded')).toBe('true'));
    const stealthDefaults = writes.mock.calls.filter(([k, v]) => k === 'customizable' && v.includes('"isVisible":false'));
    expect(stealthDefaults).toHaveLength(1);
    expect(localStorage.getItem('halvore_initialized')).toBe('true');
    const names = (backend.db.prepare('SELECT name FROM system_prompts').all() as { name: string }[]).map((r) => r.name);
    expect(names.filter((n) => n === FULL_ANSWER_SYSTEM_PROMPT_NAME)).toHaveLength(1);
  });
});

describe('start-up of an older installation', () => {
  it('a legacy marker alone: both markers, no stealth defaults, onboarding done', async () => {
    const backend = installBackendStandIn();
    localStorage.setItem('corvella_initialized', 'true');
    render(<Providers />);
    await started(backend);
    expect(localStorage.getItem('halvore_initialized')).toBe('true');
    expect(localStorage.getItem('halvore_onboarded')).toBe('true');
    expect(stored('customizable')).toMatchObject({ appIcon: { isVisible: true }, alwaysOnTop: { isEnabled: false } });
    expect(backend.callsOf('set_app_icon_visibility')).toEqual([{ visible: true }]);
  });

  it('a legacy service flag "false" is adopted by the settings load, then switched on by the start-up', async () => {
    const backend = installBackendStandIn();
    localStorage.setItem('halvore_initialized', 'true');
    localStorage.setItem('vostrel_api_enabled', 'false');
    const writes = vi.spyOn(Storage.prototype, 'setItem');
    render(<Providers />);
    await started(backend);
    const apiWrites = writes.mock.calls.filter(([k]) => k === 'halvore_api_enabled').map(([, v]) => v);
    expect(apiWrites[0]).toBe('false');
    expect(apiWrites.at(-1)).toBe('true');
    expect(context!.halvoreApiEnabled).toBe(true);
  });

  it.each([
    [' deepgram-stt ', { provider: 'auto', variables: { locale: 'auto' } }],
    ['auto', { provider: 'auto', variables: { locale: 'en-US' } }],
  ])('a stored speech selection %j loads as %j', async (provider, expected) => {
    const backend = installBackendStandIn();
    localStorage.setItem('halvore_initialized', 'true');
    localStorage.setItem('curl_selected_stt_provider', JSON.stringify({ provider, variables: { locale: 'en-US' } }));
    render(<Providers />);
    await started(backend);
    expect(context!.selectedSttProvider).toEqual(expected);
    expect(stored('curl_selected_stt_provider')).toEqual(expected);
  });

  it('a clear provider key left in storage moves into the keychain at the settings load', async () => {
    const backend = installBackendStandIn();
    localStorage.setItem('halvore_initialized', 'true');
    localStorage.setItem(
      'curl_selected_ai_provider',
      JSON.stringify({ provider: 'openai', variables: { API_KEY: 'sk-1' } }),
    );
    render(<Providers />);
    await waitFor(() => expect(localStorage.getItem('curl_selected_ai_provider')).not.toContain('sk-1'));
    expect(Object.values(backend.state.keychain)).toEqual(['sk-1']);
  });
});

describe('stealth mode', () => {
  it('an environment override on the back end wins: adopted and stored, nothing sent', async () => {
    const backend = installBackendStandIn({ state: { stealthEnvOverride: true, stealth: false } });
    localStorage.setItem('overlay_stealth_mode', 'true');
    render(<Providers />);
    await started(backend);
    await waitFor(() => expect(localStorage.getItem('overlay_stealth_mode')).toBe('false'));
    expect(context!.stealthModeEnabled).toBe(false);
    expect(backend.callsOf('set_stealth_mode')).toEqual([]);
  });

  it('a refused switch-off returns the context and the stored wish to on', async () => {
    const backend = installBackendStandIn();
    render(<Providers />);
    await started(backend);
    backend.handle('set_stealth_mode', () => {
      throw 'Failed to protect window dashboard';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await act(() => context!.setStealthModeEnabled(false));
    expect(context!.stealthModeEnabled).toBe(true);
    expect(localStorage.getItem('overlay_stealth_mode')).toBe('true');
    expect(error).toHaveBeenCalledWith('Failed to apply stealth mode:', 'Failed to protect window dashboard');
  });

  it('a failing sync logs and falls back to the back end flag', async () => {
    const backend = installBackendStandIn({ state: { stealth: false } });
    backend.handle('is_stealth_env_override', () => {
      throw 'Stealth state lock poisoned';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<Providers />);
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to sync stealth mode:', 'Stealth state lock poisoned'));
    await waitFor(() => expect(context!.stealthModeEnabled).toBe(false));
  });
});

describe('other start-up failures and toggles', () => {
  it('a failed autostart set-up leaves its marker unset for the next start', async () => {
    const backend = installBackendStandIn();
    backend.handle('plugin:autostart|enable', () => {
      throw 'Failed to write autostart entry';
    });
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    render(<Providers />);
    await waitFor(() =>
      expect(debug).toHaveBeenCalledWith('Autostart initialization skipped:', 'Failed to write autostart entry'),
    );
    expect(localStorage.getItem('autostart_initialized')).toBeNull();
  });

  it('a refused autostart toggle stores and shows the previous value again', async () => {
    const backend = installBackendStandIn();
    render(<Providers />);
    await started(backend);
    backend.handle('plugin:autostart|disable', () => {
      throw 'denied';
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await act(() => context!.toggleAutostart(false));
    expect(context!.customizable.autostart.isEnabled).toBe(true);
    expect(stored('customizable').autostart).toEqual({ isEnabled: true });
  });

  it('follows the other window: a new icon size through the storage event', async () => {
    const backend = installBackendStandIn();
    render(<Providers />);
    await started(backend);
    const { result } = renderHook(() => useOverlayChrome(), { wrapper: Providers });
    const value = JSON.stringify({ dimensions: { width: 600 }, iconSize: 'lg' });
    localStorage.setItem('overlay_customization', value);
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'overlay_customization', newValue: value }));
    });
    expect(context!.overlayCustomization.iconSize).toBe('lg');
    expect(result.current.iconButtonClass).toBe('2.75rem');
  });

  it('an icon size set here is stored and broadcast to the other window', async () => {
    const backend = installBackendStandIn();
    render(<Providers />);
    await started(backend);
    act(() => context!.setOverlayIconSize('sm'));
    await waitFor(() =>
      expect(backend.callsOf('plugin:event|emit')).toContainEqual({
        event: 'overlay-customization-changed',
        payload: { dimensions: expect.any(Object), iconSize: 'sm' },
      }),
    );
    expect(stored('overlay_customization').iconSize).toBe('sm');
  });

  it('refuses a speech engine that is not listed', async () => {
    const backend = installBackendStandIn();
    render(<Providers />);
    await started(backend);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    act(() => context!.onSetSelectedSttProvider({ provider: 'nope', variables: {} }));
    expect(warn).toHaveBeenCalledWith('Invalid STT provider ID: nope');
    act(() => context!.onSetSelectedSttProvider({ provider: 'halvore-cloud', variables: { locale: 'auto' } }));
    await waitFor(() =>
      expect(stored('curl_selected_stt_provider')).toEqual({ provider: 'halvore-cloud', variables: { locale: 'auto' } }),
    );
  });

  it('useApp outside the provider says so', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useApp())).toThrow('useApp must be used within a AppProvider');
    expect(renderHook(() => useTheme()).result.current).toMatchObject({ theme: 'system', transparency: 20 });
  });
});

describe('context updates', () => {
  // Memoised consumers: they render again only when a context they read
  // changes. Each committed render runs their effect once.
  const renders = { app: 0, chrome: 0 };
  const AppReader = memo(function AppReader() {
    useApp();
    useEffect(() => {
      renders.app += 1;
    });
    return null;
  });
  const ChromeReader = memo(function ChromeReader() {
    useOverlayChrome();
    useEffect(() => {
      renders.chrome += 1;
    });
    return null;
  });

  function Window({ tick }: { tick: number }) {
    return (
      <Providers>
        <Probe />
        <AppReader />
        <ChromeReader />
        <span data-tick={tick} />
      </Providers>
    );
  }

  async function settled(backend: BackendStandIn) {
    await started(backend);
    await waitFor(() => expect(backend.callsOf('set_stealth_mode')).toHaveLength(1));
    await act(async () => {});
    renders.app = 0;
    renders.chrome = 0;
  }

  it('a provider render that changes nothing re-renders no consumer', async () => {
    const backend = installBackendStandIn();
    const { rerender } = render(<Window tick={0} />);
    await settled(backend);
    const before = context;
    rerender(<Window tick={1} />);
    rerender(<Window tick={2} />);
    expect(renders).toEqual({ app: 0, chrome: 0 });
    expect(context).toBe(before);
  });

  it('a change reaches the consumers that read it, and only those', async () => {
    const backend = installBackendStandIn();
    render(<Window tick={0} />);
    await settled(backend);
    act(() => context!.setSystemPrompt('Answer briefly.'));
    await act(() => context!.setStealthModeEnabled(false));
    expect(renders).toEqual({ app: 2, chrome: 0 });
    act(() => context!.setOverlayIconSize('sm'));
    expect(renders).toEqual({ app: 3, chrome: 1 });
  });
});

describe('theme and overlay surfaces', () => {
  it.each([
    [20, true, ['0.632', '0.561', '0.490'], 'blur(5px)'],
    [100, true, ['0.040', '0.040', '0.040'], 'none'],
    [25, true, ['0.595', '0.528', '0.462'], 'blur(5px)'],
    [0, false, ['0.850', '0.755', '0.660'], 'blur(6px)'],
    [150, false, ['0.060', '0.060', '0.060'], 'none'],
  ])('transparency %i (dark %s): %j, %s', (t, dark, opacities, blur) => {
    const s = overlaySurfaces(t, dark);
    expect([s.panel, s.muted, s.answer].map((c) => c.match(/([\d.]+)\)$/)![1])).toEqual(opacities);
    expect(overlayBlurCSSValue(t)).toBe(blur);
  });

  it('puts the theme class and the surfaces on the root, and follows the other window', async () => {
    installBackendStandIn();
    localStorage.setItem('theme', 'dark');
    render(<Providers />);
    const root = document.documentElement;
    await waitFor(() => expect(root).toHaveClass('dark'));
    expect(root.style.getPropertyValue('--hv-overlay-panel-bg')).toBe('rgba(18, 18, 18, 0.632)');
    expect(root.style.getPropertyValue('--hv-overlay-blur')).toBe('blur(5px)');
    expect(root.style.getPropertyValue('--opacity')).toBe('0.8');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'theme', newValue: 'light' }));
      window.dispatchEvent(new StorageEvent('storage', { key: 'transparency', newValue: '100' }));
    });
    expect(root).toHaveClass('light');
    expect(root).not.toHaveClass('dark');
    expect(root.style.getPropertyValue('--hv-overlay-panel-bg')).toBe('rgba(255, 255, 255, 0.060)');
    expect(root.style.getPropertyValue('--backdrop-blur')).toBe('none');
  });
});
