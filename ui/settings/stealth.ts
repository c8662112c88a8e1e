/**
 * The stored wish for stealth mode. Applying it to the windows, and the
 * command wrappers of the same names, belong to the window start-up.
 */
import { writeText } from './records';
import { STORAGE_KEYS } from './storage';

export function getStealthModeEnabled(): boolean {
  try {
    const stored = window.localStorage.getItem(STORAGE_KEYS.OVERLAY_STEALTH_MODE);
    return stored === null ? true : stored === 'true';
  } catch (error) {
    console.error('Failed to read stealth mode setting:', error);
    return true;
  }
}

export function setStealthModeEnabled(enabled: boolean): void {
  writeText(STORAGE_KEYS.OVERLAY_STEALTH_MODE, enabled ? 'true' : 'false', 'Failed to save stealth mode setting:');
}
