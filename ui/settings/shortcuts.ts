import { APP_NAME } from '../answers/prompts';
import { isObject, readJson, writeJson } from './records';
import { getPlatform } from './platform';
import { STORAGE_KEYS } from './storage';

export interface ShortcutAction {
  id: string;
  name: string;
  description: string;
  defaultKey: { macos: string; windows: string; linux: string };
}

export interface ShortcutBinding {
  action: string;
  key: string;
  enabled: boolean;
}

export interface ShortcutsConfig {
  bindings: Record<string, ShortcutBinding>;
  customActions: ShortcutAction[];
}

function action(id: string, name: string, description: string, key: string): ShortcutAction {
  const mac = key.replace(/^ctrl\b/, 'cmd');
  return Object.freeze({ id, name, description, defaultKey: Object.freeze({ macos: mac, windows: key, linux: key }) });
}

export const DEFAULT_SHORTCUT_ACTIONS: readonly ShortcutAction[] = Object.freeze([
  action('toggle_dashboard', 'Toggle Dashboard', 'Open/Close the dashboard window', 'ctrl+shift+d'),
  action('toggle_window', 'Toggle Window', 'Show/Hide the main window', 'ctrl+backslash'),
  action(
    'focus_input',
    'Refocus Input Box',
    `Bring ${APP_NAME} forward and place the cursor in the input area`,
    'ctrl+shift+i',
  ),
  // A modifier alone: the back end adds the arrow keys to it.
  action('move_window', 'Move Window', 'Move overlay with arrow keys (hold to move continuously)', 'ctrl'),
  action('system_audio', 'Interview mode', 'Start or stop hands-free interview assist', 'ctrl+shift+m'),
  action('audio_recording', 'Voice Input', 'Start voice recording', 'ctrl+shift+a'),
  action('screenshot', 'Screenshot', 'Capture screenshot', 'ctrl+shift+s'),
]);

export function getPlatformDefaultKey(action: ShortcutAction): string {
  return action.defaultKey[getPlatform()];
}

export function getDefaultShortcutsConfig(): ShortcutsConfig {
  const bindings: Record<string, ShortcutBinding> = {};
  for (const a of DEFAULT_SHORTCUT_ACTIONS) {
    bindings[a.id] = { action: a.id, key: getPlatformDefaultKey(a), enabled: true };
  }
  return { bindings, customActions: [] };
}

export function getShortcutsConfig(): ShortcutsConfig {
  try {
    const stored = readJson(STORAGE_KEYS.SHORTCUTS);
    const defaults = getDefaultShortcutsConfig();
    if (!isObject(stored)) return defaults;
    const storedBindings = isObject(stored.bindings) ? (stored.bindings as Record<string, ShortcutBinding>) : {};
    return {
      bindings: { ...defaults.bindings, ...storedBindings },
      customActions: Array.isArray(stored.customActions) ? (stored.customActions as ShortcutAction[]) : [],
    };
  } catch (error) {
    console.error('Failed to get shortcuts config:', error);
    return getDefaultShortcutsConfig();
  }
}

export function setShortcutsConfig(config: ShortcutsConfig): void {
  writeJson(STORAGE_KEYS.SHORTCUTS, config, 'Failed to save shortcuts config:');
}

export function updateShortcutBinding(actionId: string, key: string, enabled = true): ShortcutsConfig {
  const config = getShortcutsConfig();
  config.bindings = { ...config.bindings, [actionId]: { action: actionId, key, enabled } };
  setShortcutsConfig(config);
  return config;
}

export function resetShortcutsToDefaults(): ShortcutsConfig {
  const config = getDefaultShortcutsConfig();
  setShortcutsConfig(config);
  return config;
}

export function checkShortcutConflicts(key: string, actionId: string): { key: string; actions: string[] } | null {
  const wanted = key.toLowerCase();
  const actions = Object.entries(getShortcutsConfig().bindings)
    .filter(([id, b]) => id !== actionId && b.enabled && typeof b.key === 'string' && b.key.toLowerCase() === wanted)
    .map(([id]) => id);
  return actions.length === 0 ? null : { key, actions };
}

const MODIFIERS = new Set(['cmd', 'ctrl', 'alt', 'shift']);

// The keys the back end can register. "return", "grave" and "plus" would pass
// a looser check here but make the back end refuse the whole shortcut table,
// so one such binding would stop every other shortcut change from applying.
const KEYS = new Set([
  ...'abcdefghijklmnopqrstuvwxyz0123456789'.split(''),
  ...Array.from({ length: 12 }, (_, i) => `f${i + 1}`),
  'space',
  'enter',
  'tab',
  'backspace',
  'delete',
  'esc',
  'escape',
  'up',
  'down',
  'left',
  'right',
  'backslash',
  'slash',
  'comma',
  'period',
  'minus',
  'equal',
  'bracketleft',
  'bracketright',
  'semicolon',
  'quote',
]);

export function validateShortcutKey(key: string): boolean {
  const parts = key
    .toLowerCase()
    .split('+')
    .map((p) => p.trim());
  if (parts.length < 2) return false;
  if (!parts.some((p) => MODIFIERS.has(p))) return false;
  return parts.every((p) => MODIFIERS.has(p) || KEYS.has(p));
}

export function formatShortcutKeyForDisplay(key: string): string {
  return key
    .split('+')
    .map((p) => p.trim())
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join(' + ');
}

export function getAllShortcutActions(includeCustom: boolean): ShortcutAction[] {
  const all = [...DEFAULT_SHORTCUT_ACTIONS];
  if (includeCustom) all.push(...getShortcutsConfig().customActions);
  return all;
}
