import { render, renderHook } from '@testing-library/react';
import { createRef, StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_MISSING } from '../bridge';
import { installBridgeStandIn, uninstallBridgeStandIn, type BridgeStandIn } from '../bridge/testing';
import { getShortcutsConfig, updateShortcutBinding } from '../settings/shortcuts';
import { resetGlobalShortcutsForTests, useGlobalShortcuts, type GlobalShortcuts } from './shortcuts';

let backend: BridgeStandIn;

async function settle() {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
}

/** Mounts the hook and waits for its listeners. */
async function mounted(): Promise<GlobalShortcuts> {
  const { result } = renderHook(() => useGlobalShortcuts());
  await settle();
  return result.current;
}

beforeEach(() => {
  resetGlobalShortcutsForTests();
  backend = installBridgeStandIn();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('shortcut events', () => {
  it.each([
    [200, 1],
    [299, 1],
    [300, 2],
    [400, 2],
  ])('two screenshot presses %i ms apart run %i screenshot(s)', async (gap, runs) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const shortcuts = await mounted();
    const screenshot = vi.fn();
    shortcuts.registerScreenshotCallback(screenshot);
    backend.emitFromBackend('trigger-screenshot', {});
    vi.setSystemTime(Date.now() + gap);
    backend.emitFromBackend('trigger-screenshot', {});
    expect(screenshot).toHaveBeenCalledTimes(runs);
  });

  it('logs a failing screenshot callback, thrown or asynchronous, and warns without one', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const shortcuts = await mounted();
    const press = () => {
      backend.emitFromBackend('trigger-screenshot', {});
      vi.setSystemTime(Date.now() + 1000);
    };

    press();
    expect(warn).toHaveBeenCalledWith('Screenshot shortcut triggered but no callback registered.');
    shortcuts.registerScreenshotCallback(() => {
      throw new Error('no window');
    });
    press();
    expect(error).toHaveBeenCalledWith('Screenshot shortcut callback failed:', new Error('no window'));
    shortcuts.registerScreenshotCallback(() => Promise.reject(new Error('capture refused')));
    press();
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to run screenshot shortcut callback:', new Error('capture refused'));
  });

  it('focuses the registered field 100 ms later, and nothing before one is registered', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'Date'] });
    const shortcuts = await mounted();
    backend.emitFromBackend('focus-text-input', {});
    vi.advanceTimersByTime(200);

    const { getByTestId } = render(<textarea data-testid="question" />);
    const field = getByTestId('question');
    shortcuts.registerInputRef(field);
    backend.emitFromBackend('focus-text-input', {});
    vi.advanceTimersByTime(99);
    expect(document.activeElement).not.toBe(field);
    vi.advanceTimersByTime(1);
    expect(document.activeElement).toBe(field);

    field.blur();
    const ref = createRef<HTMLTextAreaElement>();
    render(<textarea ref={ref} data-testid="other" />);
    shortcuts.registerInputRef(ref);
    backend.emitFromBackend('focus-text-input', {});
    vi.advanceTimersByTime(100);
    expect(document.activeElement).toBe(ref.current);
  });

  it('routes each event to the last callback registered for it', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const shortcuts = await mounted();
    const [firstAudio, audio, interview, custom] = [vi.fn(), vi.fn(), vi.fn(), vi.fn()];
    shortcuts.registerAudioCallback(firstAudio);
    shortcuts.registerAudioCallback(audio);
    shortcuts.registerSystemAudioCallback(interview);
    shortcuts.registerCustomShortcutCallback('open_notes', custom);

    backend.emitFromBackend('start-audio-recording', {});
    backend.emitFromBackend('toggle-system-audio', {});
    backend.emitFromBackend('custom-shortcut-triggered', { action: 'open_notes' });
    shortcuts.unregisterCustomShortcutCallback('open_notes');
    backend.emitFromBackend('custom-shortcut-triggered', { action: 'open_notes' });

    expect([firstAudio, audio, interview, custom].map((f) => f.mock.calls.length)).toEqual([0, 1, 1, 1]);
    expect(warn).toHaveBeenCalledWith('No callback registered for custom shortcut: open_notes');
  });

  it('relays registration failures as an in-page event', async () => {
    await mounted();
    const seen: unknown[] = [];
    const onError = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener('shortcutRegistrationError', onError);
    try {
      backend.emitFromBackend('shortcut-registration-error', [['screenshot', 'ctrl+shift+s', 'already grabbed']]);
    } finally {
      window.removeEventListener('shortcutRegistrationError', onError);
    }
    expect(seen).toEqual([[['screenshot', 'ctrl+shift+s', 'already grabbed']]]);
  });
});

describe('listener set-up', () => {
  function Uses({ count }: { count: number }) {
    return (
      <>
        {Array.from({ length: count }, (_, i) => (
          <Hooked key={i} />
        ))}
      </>
    );
  }
  function Hooked() {
    useGlobalShortcuts();
    return null;
  }

  it('leaves one listener per event however many mounts there are, and keeps them after unmounting', async () => {
    const audio = vi.fn();
    const view = render(
      <StrictMode>
        <Uses count={3} />
      </StrictMode>,
    );
    await settle();
    const { result } = renderHook(() => useGlobalShortcuts());
    await settle();
    result.current.registerAudioCallback(audio);
    backend.emitFromBackend('start-audio-recording', {});
    expect(audio).toHaveBeenCalledTimes(1);

    view.unmount();
    backend.emitFromBackend('start-audio-recording', {});
    expect(audio).toHaveBeenCalledTimes(2);
  });

  it('logs a failed set-up', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    uninstallBridgeStandIn();
    await mounted();
    expect(error).toHaveBeenCalledWith('Failed to setup event listeners:', BRIDGE_MISSING);
  });
});

describe('commands', () => {
  it('sends the whole stored table', async () => {
    backend.handle('update_shortcuts', () => null);
    updateShortcutBinding('screenshot', 'ctrl+alt+s');
    const shortcuts = await mounted();
    await expect(shortcuts.updateShortcuts()).resolves.toBe(true);
    const [sent] = backend.callsOf('update_shortcuts');
    expect(sent).toEqual({ config: getShortcutsConfig() });
    expect(Object.keys((sent!.config as { bindings: object }).bindings)).toHaveLength(7);
  });

  it('answers the back end, or false and null after logging its refusal', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const shortcuts = await mounted();
    backend.handle('check_shortcuts_registered', () => true);
    backend.handle('get_registered_shortcuts', () => ({ screenshot: 'ctrl+shift+s' }));
    await expect(shortcuts.checkShortcutsRegistered()).resolves.toBe(true);
    await expect(shortcuts.getShortcuts()).resolves.toEqual({ screenshot: 'ctrl+shift+s' });

    for (const cmd of ['check_shortcuts_registered', 'get_registered_shortcuts', 'update_shortcuts']) {
      backend.handle(cmd, () => {
        throw 'Shortcut state poisoned';
      });
    }
    await expect(shortcuts.checkShortcutsRegistered()).resolves.toBe(false);
    await expect(shortcuts.getShortcuts()).resolves.toBeNull();
    await expect(shortcuts.updateShortcuts()).resolves.toBe(false);
    expect(error.mock.calls).toEqual([
      ['Failed to check shortcuts:', 'Shortcut state poisoned'],
      ['Failed to get shortcuts:', 'Shortcut state poisoned'],
      ['Failed to update shortcuts:', 'Shortcut state poisoned'],
    ]);
  });
});
