import { safeLocalStorage, STORAGE_KEYS } from './storage';

export function getSavedResume(): string | null {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.USER_RESUME);
  return stored === null || stored.trim() === '' ? null : stored;
}

/** Keeps the trimmed text; a blank text removes the saved résumé. */
export function saveResume(text: string): void {
  const trimmed = text.trim();
  if (trimmed === '') safeLocalStorage.removeItem(STORAGE_KEYS.USER_RESUME);
  else safeLocalStorage.setItem(STORAGE_KEYS.USER_RESUME, trimmed);
}

export function clearSavedResume(): void {
  safeLocalStorage.removeItem(STORAGE_KEYS.USER_RESUME);
}
