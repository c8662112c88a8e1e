import { safeLocalStorage, STORAGE_KEYS } from '../settings/storage';

/** True while onboarding has not been completed. */
export function shouldShowOnboarding(): boolean {
  return safeLocalStorage.getItem(STORAGE_KEYS.ONBOARDED) !== 'true';
}
