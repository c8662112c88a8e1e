import { currentWindowLabel } from '../bridge';
import { getPlatform } from '../settings/platform';

/**
 * The pointer over the window. On Linux the system pointer cannot be hidden
 * from screen capture anyway, so hiding it would only hinder the user; the
 * dashboard always shows it.
 */
export function cursorValue(type: string | null | undefined): string {
  try {
    if (getPlatform() === 'linux' || currentWindowLabel() === 'dashboard') return 'default';
  } catch {
    return 'default';
  }
  const t = type === null || type === undefined || type === '' ? 'invisible' : type;
  return t === 'invisible' ? 'none' : t;
}

export function applyCursor(type: string | null | undefined): void {
  document.documentElement.style.setProperty('--cursor-type', cursorValue(type));
}
