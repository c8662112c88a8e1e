/**
 * The webview's local storage, shared by every window of the app. Every read
 * and write goes through `safeLocalStorage`: a store that is missing, full or
 * throwing must never break a window, so failures read as "absent" and writes
 * are simply lost.
 */

export const STORAGE_KEYS = Object.freeze({
  THEME: 'theme',
  TRANSPARENCY: 'transparency',
  SYSTEM_PROMPT: 'system_prompt',
  SELECTED_SYSTEM_PROMPT_ID: 'selected_system_prompt_id',
  SELECTED_HALVORE_PROMPT: 'selected_halvore_prompt',
  SCREENSHOT_CONFIG: 'screenshot_config',
  CUSTOM_AI_PROVIDERS: 'curl_custom_ai_providers',
  CUSTOM_SPEECH_PROVIDERS: 'curl_custom_speech_providers',
  SELECTED_AI_PROVIDER: 'curl_selected_ai_provider',
  SELECTED_STT_PROVIDER: 'curl_selected_stt_provider',
  SYSTEM_AUDIO_CONTEXT: 'system_audio_context',
  SYSTEM_AUDIO_QUICK_ACTIONS: 'system_audio_quick_actions',
  SYSTEM_AUDIO_INCLUDE_CANDIDATE_SPEECH: 'system_audio_include_candidate_speech',
  VAD_CONFIG: 'vad_config',
  CUSTOMIZABLE: 'customizable',
  OVERLAY_CUSTOMIZATION: 'overlay_customization',
  HALVORE_API_ENABLED: 'halvore_api_enabled',
  LEGACY_API_ENABLED: 'vostrel_api_enabled',
  SHORTCUTS: 'shortcuts',
  AUTOSTART_INITIALIZED: 'autostart_initialized',
  SELECTED_AUDIO_DEVICES: 'selected_audio_devices',
  RESPONSE_SETTINGS: 'response_settings',
  SUPPORTS_IMAGES: 'supports_images',
  OVERLAY_STEALTH_MODE: 'overlay_stealth_mode',
  INITIALIZED: 'halvore_initialized',
  LEGACY_INITIALIZED: 'corvella_initialized',
  ONBOARDED: 'halvore_onboarded',
  ONBOARDING_PROFILE: 'halvore_onboarding_profile',
  USE_CASE: 'halvore_use_case',
  INTERVIEW_TYPE: 'halvore_interview_type',
  PREP_SESSION: 'halvore_prep_session',
  PREP_AGENT_STATE: 'halvore_prep_agent_state',
  USER_RESUME: 'halvore_user_resume',
  TOUR_COMPLETED: 'halvore_tour_completed',
  OVERLAY_TOUR_COMPLETED: 'halvore_overlay_tour_completed',
  CHAT_HISTORY: 'chat_history',
  CHAT_HISTORY_MIGRATED: 'chat_history_migrated_to_sqlite',
  CONVERSATION_SELECTED: 'halvore-conversation-selected',
} as const);

/** Prefix of the per-folder wiki selection keys; the trimmed folder path follows. */
export const WIKI_SELECTION_KEY_PREFIX = 'halvore:wiki-selection:';

export function wikiSelectionKey(folderPath: string): string {
  return WIKI_SELECTION_KEY_PREFIX + folderPath.trim();
}

function store(): Storage | null {
  if (typeof window === 'undefined') return null;
  return window.localStorage;
}

export const safeLocalStorage = Object.freeze({
  getItem(key: string): string | null {
    try {
      return store()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
  setItem(key: string, value: string): void {
    try {
      store()?.setItem(key, value);
    } catch {
      // A full or unavailable store loses the write; nothing else to do.
    }
  },
  removeItem(key: string): void {
    try {
      store()?.removeItem(key);
    } catch {
      // As for setItem.
    }
  },
});

/** Keys whose changes in another window the theme provider applies at once. */
export const THEME_WATCHED_KEYS = Object.freeze([STORAGE_KEYS.THEME, STORAGE_KEYS.TRANSPARENCY]);

/** Keys whose change in another window makes the application provider reload its settings. */
export const APP_RELOAD_WATCHED_KEYS = Object.freeze([
  STORAGE_KEYS.CUSTOM_AI_PROVIDERS,
  STORAGE_KEYS.SELECTED_AI_PROVIDER,
  STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS,
  STORAGE_KEYS.SELECTED_STT_PROVIDER,
  STORAGE_KEYS.SYSTEM_PROMPT,
  STORAGE_KEYS.SCREENSHOT_CONFIG,
  STORAGE_KEYS.CUSTOMIZABLE,
  STORAGE_KEYS.OVERLAY_CUSTOMIZATION,
  STORAGE_KEYS.SELECTED_AUDIO_DEVICES,
]);

/**
 * Calls `handler` when another window changes one of `keys`. The webview
 * raises the storage event only in the windows that did not write, so a
 * window never hears its own writes.
 */
export function onStorageChange(
  keys: readonly string[],
  handler: (key: string, newValue: string | null) => void,
): () => void {
  const wanted = new Set(keys);
  const listener = (event: StorageEvent) => {
    if (event.key !== null && wanted.has(event.key)) handler(event.key, event.newValue);
  };
  window.addEventListener('storage', listener);
  return () => window.removeEventListener('storage', listener);
}
