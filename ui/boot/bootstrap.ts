/**
 * The first-run step of every window start and settings load: migrations of
 * older keys, defaults of a new installation, and the built-in prompt seed.
 * Runs on every settings load; each part is idempotent.
 */
import { NATIVE_STT_LOCALE_AUTO, NATIVE_STT_LOCALE_VARIABLE, STT_AUTO_PROVIDER_ID } from '../interview/engines';
import { getCustomizableState, setCustomizableState } from '../settings/customizable';
import type { ProviderSelection } from '../settings/providers';
import { safeLocalStorage, STORAGE_KEYS } from '../settings/storage';
import { activateDefaultSystemPromptIfNeeded, ensureBuiltInSystemPrompts } from '../stores/systemPrompts';

export const BOOTSTRAP_KEY = STORAGE_KEYS.INITIALIZED;
export const LEGACY_BOOTSTRAP_KEY = STORAGE_KEYS.LEGACY_INITIALIZED;

/** Speech providers of older versions that no longer exist. */
export const RETIRED_STT_PROVIDERS: readonly string[] = Object.freeze([
  'groq',
  'openai-whisper',
  'elevenlabs-stt',
  'google-stt',
  'deepgram-stt',
  'azure-stt',
]);

export function buildDefaultSttProvider(): ProviderSelection {
  return { provider: STT_AUTO_PROVIDER_ID, variables: { [NATIVE_STT_LOCALE_VARIABLE]: NATIVE_STT_LOCALE_AUTO } };
}

export { shouldShowOnboarding } from './onboarding';

export function migrateLegacyStorageKeys(): void {
  if (safeLocalStorage.getItem(LEGACY_BOOTSTRAP_KEY) === 'true' && safeLocalStorage.getItem(BOOTSTRAP_KEY) !== 'true') {
    safeLocalStorage.setItem(BOOTSTRAP_KEY, 'true');
    safeLocalStorage.setItem(LEGACY_BOOTSTRAP_KEY, 'true');
  }
  const legacyApi = safeLocalStorage.getItem(STORAGE_KEYS.LEGACY_API_ENABLED);
  if (legacyApi !== null && safeLocalStorage.getItem(STORAGE_KEYS.HALVORE_API_ENABLED) === null) {
    safeLocalStorage.setItem(STORAGE_KEYS.HALVORE_API_ENABLED, legacyApi);
  }
}

export function migrateLegacySttProviders(): void {
  const raw = safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_STT_PROVIDER);
  if (raw === null) return;
  let stored: unknown;
  try {
    stored = JSON.parse(raw);
  } catch {
    return; // left for the settings load to report
  }
  const provider = (stored as { provider?: unknown } | null)?.provider;
  if (typeof provider === 'string' && RETIRED_STT_PROVIDERS.includes(provider.trim())) {
    safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_STT_PROVIDER, JSON.stringify(buildDefaultSttProvider()));
  }
}

/** A new installation starts out of sight: no taskbar entry, above other windows, no pointer. */
export function applyStealthDefaults(): void {
  const state = getCustomizableState();
  setCustomizableState({
    ...state,
    appIcon: { isVisible: false },
    alwaysOnTop: { isEnabled: true },
    cursor: { type: 'invisible' },
  });
}

export function applyDefaultProviders(): void {
  if (safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_STT_PROVIDER) === null) {
    safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_STT_PROVIDER, JSON.stringify(buildDefaultSttProvider()));
  }
  safeLocalStorage.setItem(STORAGE_KEYS.HALVORE_API_ENABLED, 'true');
  safeLocalStorage.setItem(STORAGE_KEYS.SUPPORTS_IMAGES, 'true');
}

/**
 * The storage part runs before this returns; the prompt seeding continues in
 * the returned promise, which never rejects.
 */
export function bootstrapCorvella(): Promise<void> {
  migrateLegacyStorageKeys();
  migrateLegacySttProviders();
  if (safeLocalStorage.getItem(STORAGE_KEYS.SUPPORTS_IMAGES) === 'false') {
    safeLocalStorage.setItem(STORAGE_KEYS.SUPPORTS_IMAGES, 'true');
  }
  const initialized =
    safeLocalStorage.getItem(BOOTSTRAP_KEY) === 'true' || safeLocalStorage.getItem(LEGACY_BOOTSTRAP_KEY) === 'true';
  if (!initialized) {
    applyStealthDefaults();
    applyDefaultProviders();
    safeLocalStorage.setItem(BOOTSTRAP_KEY, 'true');
    safeLocalStorage.setItem(LEGACY_BOOTSTRAP_KEY, 'true');
  } else if (safeLocalStorage.getItem(STORAGE_KEYS.ONBOARDED) !== 'true') {
    // An installation that has run before counts as onboarded.
    safeLocalStorage.setItem(STORAGE_KEYS.ONBOARDED, 'true');
  }
  return ensureBuiltInSystemPrompts()
    .then(() => activateDefaultSystemPromptIfNeeded())
    .then(
      () => undefined,
      (error: unknown) => console.error('Failed to seed default system prompt:', error),
    );
}
