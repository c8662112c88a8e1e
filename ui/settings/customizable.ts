import { isEmptyMember, isObject, readJson, writeJson } from './records';
import { STORAGE_KEYS } from './storage';

export type CursorType = 'invisible' | 'default' | 'auto';

export interface CustomizableState {
  appIcon: { isVisible: boolean };
  alwaysOnTop: { isEnabled: boolean };
  autostart: { isEnabled: boolean };
  cursor: { type: CursorType };
}

export const DEFAULT_CUSTOMIZABLE_STATE: Readonly<CustomizableState> = Object.freeze({
  appIcon: Object.freeze({ isVisible: true }),
  alwaysOnTop: Object.freeze({ isEnabled: false }),
  autostart: Object.freeze({ isEnabled: true }),
  cursor: Object.freeze({ type: 'invisible' as CursorType }),
});

function defaults(): CustomizableState {
  return structuredClone(DEFAULT_CUSTOMIZABLE_STATE) as CustomizableState;
}

const MEMBERS = ['appIcon', 'alwaysOnTop', 'autostart', 'cursor'] as const;

export function getCustomizableState(): CustomizableState {
  try {
    const stored = readJson(STORAGE_KEYS.CUSTOMIZABLE);
    const state = defaults();
    if (!isObject(stored)) return state;
    // Members the app does not know are kept: only normalizeState of the
    // overlay record drops them.
    const merged: Record<string, unknown> = { ...stored };
    for (const member of MEMBERS) {
      merged[member] = isEmptyMember(stored[member]) ? state[member] : stored[member];
    }
    return merged as unknown as CustomizableState;
  } catch (error) {
    console.error('Failed to get customizable state:', error);
    return defaults();
  }
}

export function setCustomizableState(state: CustomizableState): void {
  writeJson(STORAGE_KEYS.CUSTOMIZABLE, state, 'Failed to save customizable state:');
}

function update(change: Partial<CustomizableState>): CustomizableState {
  const next = { ...getCustomizableState(), ...change };
  setCustomizableState(next);
  return next;
}

export function updateAppIconVisibility(visible: boolean): CustomizableState {
  return update({ appIcon: { isVisible: visible } });
}

export function updateAlwaysOnTop(enabled: boolean): CustomizableState {
  return update({ alwaysOnTop: { isEnabled: enabled } });
}

export function updateCursorType(type: CursorType): CustomizableState {
  return update({ cursor: { type } });
}

export function updateAutostart(enabled: boolean): CustomizableState {
  return update({ autostart: { isEnabled: enabled } });
}
