/**
 * The shortcut recorder's rules: which tokens a key press gives, which
 * presses make a combination, and the checks a combination passes before it
 * is saved.
 */
import type { Platform } from '../../settings/platform';
import { validateShortcutKey } from '../../settings/shortcuts';

/** The action whose shortcut is modifiers alone: the back end adds the arrow keys. */
export const MOVE_WINDOW = 'move_window';

const KEY_TOKENS: Readonly<Record<string, string>> = {
  arrowup: 'up',
  arrowdown: 'down',
  arrowleft: 'left',
  arrowright: 'right',
  ' ': 'space',
  escape: 'esc',
  enter: 'return',
  backspace: 'backspace',
  delete: 'delete',
  tab: 'tab',
  '[': 'bracketleft',
  ']': 'bracketright',
  ';': 'semicolon',
  "'": 'quote',
  '`': 'grave',
  '\\': 'backslash',
  '/': 'slash',
  ',': 'comma',
  '.': 'period',
  '-': 'minus',
  '=': 'equal',
  '+': 'plus',
};

const MODIFIER_KEYS = new Set(['control', 'alt', 'shift', 'meta']);
const ARROWS = new Set(['up', 'down', 'left', 'right']);

export const MESSAGES = Object.freeze({
  arrowsAutomatic: 'Arrow keys are automatic for Move Window. Only set modifiers.',
  needModifier: 'Must include at least one modifier (Cmd/Ctrl/Alt/Shift)',
  needModifierAndKey: 'Must include at least one modifier (Cmd/Ctrl/Alt/Shift) and one key',
  moveTooShort: 'Move Window needs at least one modifier',
  tooShort: 'Shortcut must have at least one modifier and one key',
  invalid: 'Invalid shortcut combination',
  unsupported: 'This shortcut combination is not supported',
  validationFailed: 'Failed to validate shortcut',
});

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The token of a key value: the table's name, else the value in lower case. */
export function keyToken(key: string): string {
  const lower = key.toLowerCase();
  return KEY_TOKENS[lower] ?? lower;
}

/** The modifier tokens held in a press, in accelerator order. */
export function modifierTokens(press: KeyPress, platform: Platform): string[] {
  const tokens: string[] = [];
  if (press.metaKey || press.ctrlKey) tokens.push(platform === 'macos' ? 'cmd' : 'ctrl');
  if (press.altKey) tokens.push('alt');
  if (press.shiftKey) tokens.push('shift');
  return tokens;
}

/** Tokens when a press makes a combination (which replaces the capture), else the message to show. */
export type PressResult = { tokens: string[] } | { message: string };

export function capturePress(press: KeyPress, actionId: string, platform: Platform): PressResult {
  const modifiers = modifierTokens(press, platform);
  const key = keyToken(press.key);
  if (actionId === MOVE_WINDOW) {
    if (ARROWS.has(key)) return { message: MESSAGES.arrowsAutomatic };
    return modifiers.length > 0 ? { tokens: modifiers } : { message: MESSAGES.needModifier };
  }
  const tokens = MODIFIER_KEYS.has(key) ? modifiers : [...modifiers, key];
  return tokens.length >= 2 ? { tokens } : { message: MESSAGES.needModifierAndKey };
}

/** How many tokens a capture needs before it can be saved. */
export function requiredTokens(actionId: string): number {
  return actionId === MOVE_WINDOW ? 1 : 2;
}

/** The accelerator to save, or the message that stops the save. */
export type SaveCheck = { key: string } | { message: string };

export async function checkCapture(
  tokens: readonly string[],
  actionId: string,
  validateOnBackend: (key: string) => Promise<boolean>,
): Promise<SaveCheck> {
  if (tokens.length < requiredTokens(actionId)) {
    return { message: actionId === MOVE_WINDOW ? MESSAGES.moveTooShort : MESSAGES.tooShort };
  }
  const key = tokens.join('+');
  if (actionId === MOVE_WINDOW) return { key };
  if (!validateShortcutKey(key)) return { message: MESSAGES.invalid };
  try {
    return (await validateOnBackend(key)) ? { key } : { message: MESSAGES.unsupported };
  } catch {
    return { message: MESSAGES.validationFailed };
  }
}
