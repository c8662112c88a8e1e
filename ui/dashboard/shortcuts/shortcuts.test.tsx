import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn } from '../../testing/backend';
import { getShortcutsConfig, updateShortcutBinding } from '../../settings/shortcuts';
import { capturePress, checkCapture, keyToken, MESSAGES, type KeyPress } from './capture';
import { ShortcutManager } from './ShortcutManager';

const press = (key: string, mods = ''): KeyPress => ({
  key,
  ctrlKey: mods.includes('c'),
  metaKey: mods.includes('m'),
  altKey: mods.includes('a'),
  shiftKey: mods.includes('s'),
});

describe('key capture', () => {
  it.each([
    ['ArrowUp', 'up'],
    [' ', 'space'],
    ['Escape', 'esc'],
    ['Enter', 'return'],
    ['[', 'bracketleft'],
    ['`', 'grave'],
    ['\\', 'backslash'],
    ['+', 'plus'],
    ['K', 'k'],
    ['!', '!'],
    ['F5', 'f5'],
  ])('%j gives the token %j', (key, token) => {
    expect(keyToken(key)).toBe(token);
  });

  it.each([
    // key, modifiers (c ctrl, m meta, a alt, s shift), action, platform, result
    ['k', 'cs', 'screenshot', 'linux', ['ctrl', 'shift', 'k']],
    ['k', 'm', 'screenshot', 'linux', ['ctrl', 'k']],
    ['k', 'm', 'screenshot', 'macos', ['cmd', 'k']],
    ['Enter', 'c', 'screenshot', 'linux', ['ctrl', 'return']],
    ['Shift', 'cs', 'screenshot', 'linux', ['ctrl', 'shift']],
    ['k', '', 'screenshot', 'linux', MESSAGES.needModifierAndKey],
    ['Control', 'c', 'screenshot', 'linux', MESSAGES.needModifierAndKey],
    ['1', 'as', 'screenshot', 'linux', ['alt', 'shift', '1']],
    ['ArrowUp', 'c', 'move_window', 'linux', MESSAGES.arrowsAutomatic],
    ['Alt', 'a', 'move_window', 'linux', ['alt']],
    ['x', 'cs', 'move_window', 'linux', ['ctrl', 'shift']],
    ['x', '', 'move_window', 'linux', MESSAGES.needModifier],
  ] as const)('%s with %j for %s on %s', (key, mods, action, platform, expected) => {
    const result = capturePress(press(key, mods), action, platform);
    expect('tokens' in result ? result.tokens : result.message).toEqual(expected);
  });
});

describe('saving a capture', () => {
  const backendSays = (answer: boolean | Error) => async () => {
    if (answer instanceof Error) throw answer;
    return answer;
  };
  it.each([
    [['ctrl', 'shift', 'k'], 'screenshot', true, { key: 'ctrl+shift+k' }],
    [['ctrl'], 'screenshot', true, { message: MESSAGES.tooShort }],
    [[], 'move_window', true, { message: MESSAGES.moveTooShort }],
    // Modifiers alone for moving the window are saved without any check.
    [['alt'], 'move_window', false, { key: 'alt' }],
    [['ctrl', 'shift'], 'screenshot', false, { message: MESSAGES.unsupported }],
    [['ctrl', 'return'], 'screenshot', true, { message: MESSAGES.invalid }],
    [['ctrl', '!'], 'screenshot', true, { message: MESSAGES.invalid }],
    [['ctrl', 'k'], 'screenshot', new Error('down'), { message: MESSAGES.validationFailed }],
  ] as const)('%j for %s (back end %s)', async (tokens, action, answer, expected) => {
    expect(await checkCapture(tokens, action, backendSays(answer))).toEqual(expected);
  });
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
}

function card(action: string): HTMLElement {
  return document.querySelector(`[data-action="${action}"]`) as HTMLElement;
}

/** Opens the recorder of an action and presses keys on the window. */
async function record(action: string, ...presses: KeyPress[]) {
  fireEvent.click(within(card(action)).getByRole('button', { name: 'Change' }));
  for (const p of presses) fireEvent.keyDown(window, p);
  fireEvent.click(within(card(action)).getByRole('button', { name: 'Save' }));
  await settle();
}

describe('ShortcutManager', () => {
  beforeEach(() => {
    // jsdom has no window focus; the recorder asks for it.
    vi.spyOn(window, 'focus').mockImplementation(() => undefined);
  });

  it('records, stores and registers a new key for an action', async () => {
    const backend = installBackendStandIn();
    render(<ShortcutManager />);
    expect(screen.getByText('7 shortcuts configured')).toBeInTheDocument();
    expect(within(card('move_window')).getByText('Ctrl + (← ↑ ↓ →)')).toBeInTheDocument();
    await record('screenshot', press('y', 'ca'));
    expect(getShortcutsConfig().bindings.screenshot?.key).toBe('ctrl+alt+y');
    expect(backend.state.registeredShortcuts.screenshot).toBe('ctrl+alt+y');
    expect(within(card('screenshot')).getByText('Ctrl + Alt + Y')).toBeInTheDocument();
  });

  it('keeps the recorder open on a conflict with an enabled action only', async () => {
    installBackendStandIn();
    updateShortcutBinding('audio_recording', 'ctrl+alt+v', false);
    render(<ShortcutManager />);
    await record('focus_input', press('s', 'cs'));
    expect(screen.getByRole('alert')).toHaveTextContent('Shortcut "ctrl+shift+s" is already used by: Screenshot');
    expect(within(card('focus_input')).getByTestId('shortcut-capture')).toHaveTextContent('Ctrl + Shift + S');
    expect(getShortcutsConfig().bindings.focus_input?.key).toBe('ctrl+shift+i');
    // The same key as a switched-off action is no conflict.
    for (const p of [press('v', 'ca')]) fireEvent.keyDown(window, p);
    fireEvent.click(within(card('focus_input')).getByRole('button', { name: 'Save' }));
    await settle();
    expect(getShortcutsConfig().bindings.focus_input?.key).toBe('ctrl+alt+v');
    expect(screen.queryByTestId('shortcut-capture')).toBeNull();
  });

  it('switching an action off sends the whole table with it disabled', async () => {
    const backend = installBackendStandIn();
    const sent: unknown[] = [];
    backend.handle('update_shortcuts', (args) => {
      sent.push(args);
      return null;
    });
    render(<ShortcutManager />);
    fireEvent.click(screen.getByRole('switch', { name: 'Screenshot' }));
    await settle();
    const { bindings } = (sent[0] as { config: { bindings: Record<string, { enabled: boolean }> } }).config;
    expect(Object.keys(bindings)).toHaveLength(7);
    expect(bindings.screenshot?.enabled).toBe(false);
    expect(bindings.toggle_window?.enabled).toBe(true);
    expect(card('screenshot')).toHaveClass('shortcuts-card--disabled');
  });

  it('shows the back end refusal and keeps the new values; reset restores the defaults', async () => {
    const backend = installBackendStandIn();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend.handle('update_shortcuts', () => {
      throw 'Some shortcuts could not be registered: screenshot (ctrl+alt+y) - HotKey already registered';
    });
    render(<ShortcutManager />);
    await record('screenshot', press('y', 'ca'));
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Failed to apply shortcuts: Some shortcuts could not be registered: screenshot (ctrl+alt+y)',
    );
    expect(getShortcutsConfig().bindings.screenshot?.key).toBe('ctrl+alt+y');
    expect(logged).toHaveBeenCalledWith('Failed to apply shortcuts:', expect.anything());
    backend.handle('update_shortcuts', () => null);
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(getShortcutsConfig().bindings.screenshot?.key).toBe('ctrl+shift+s');
    expect(within(card('screenshot')).getByText('Ctrl + Shift + S')).toBeInTheDocument();
  });

  it('the recorder keeps keys from the page and shows the move hint', () => {
    installBackendStandIn();
    render(<ShortcutManager />);
    fireEvent.click(within(card('move_window')).getByRole('button', { name: 'Change' }));
    expect(screen.getByText('Press modifier keys (e.g., Cmd+Shift). Arrow keys work automatically.')).toBeVisible();
    const event = new KeyboardEvent('keydown', { key: 'Tab', ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    fireEvent.keyDown(window, press('ArrowUp', 'c'));
    expect(screen.getByRole('alert')).toHaveTextContent(MESSAGES.arrowsAutomatic);
    expect(screen.getByTestId('shortcut-capture')).toHaveTextContent('Ctrl');
  });
});
