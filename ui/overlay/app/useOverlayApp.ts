/**
 * The overlay window's own hook: starts interview mode's controller, sends
 * the shortcut table once more, moves the oldest chat history into the
 * database once, and gives the bar its hidden flag and its conversation
 * events.
 */
import { useCallback, useEffect, useState } from 'react';
import { listen, updateShortcuts, type UnlistenFn } from '../../bridge';
import { useSystemAudio, type SystemAudio, type SystemAudioEnvironment } from '../../interview/useSystemAudio';
import { getShortcutsConfig } from '../../settings/shortcuts';
import { safeLocalStorage, STORAGE_KEYS } from '../../settings/storage';
import { useTitles } from '../../stores/hooks';
import { migrateLocalStorageToSQLite } from '../../stores/conversations';
import { SHORTCUT_REGISTRATION_ERROR_EVENT } from '../shortcuts';
import { CONVERSATION_SELECTED_EVENT, NEW_CONVERSATION_EVENT } from '../useCompletion';

export const TOGGLE_WINDOW_VISIBILITY_EVENT = 'toggle-window-visibility';

export interface OverlayApp {
  isHidden: boolean;
  setIsHidden: (hidden: boolean) => void;
  handleSelectConversation: (conversation: { id: string }) => void;
  handleNewConversation: () => void;
  systemAudio: SystemAudio;
}

/** Moves the chat history of the oldest versions into the database, unless that was done. */
export async function migrateChatHistoryOnce(): Promise<void> {
  if (safeLocalStorage.getItem(STORAGE_KEYS.CHAT_HISTORY_MIGRATED) === 'true') return;
  try {
    const result = await migrateLocalStorageToSQLite();
    if (result.success && result.migratedCount > 0) {
      console.log(`Successfully migrated ${result.migratedCount} conversations to SQLite`);
    } else if (!result.success && result.error) {
      console.error('Migration error:', result.error);
    }
  } catch (error) {
    console.error('Critical migration failure:', error);
  }
}

/** The registration failures worth telling: those naming both an action and a key. */
export function reportableShortcutFailures(detail: unknown): [string, string, string][] {
  if (!Array.isArray(detail)) return [];
  return detail.filter(
    (entry): entry is [string, string, string] =>
      Array.isArray(entry) &&
      typeof entry[0] === 'string' &&
      entry[0] !== '' &&
      typeof entry[1] === 'string' &&
      entry[1] !== '',
  );
}

/** The visibility toggle acts only on Windows; elsewhere the shell hides the window itself. */
export function isWindowsPlatform(platform: string = navigator.platform): boolean {
  return platform.toLowerCase().includes('win');
}

function closeOpenPopovers(): void {
  const content = document.getElementById('popover-content');
  if (content !== null) {
    content.style.display = 'none';
    content.setAttribute('data-state', 'closed');
  }
  for (const trigger of document.querySelectorAll('[data-slot="popover-trigger"], [aria-haspopup="dialog"]')) {
    trigger.setAttribute('data-state', 'closed');
    trigger.setAttribute('aria-expanded', 'false');
  }
}

export function useOverlayApp(environment: SystemAudioEnvironment): OverlayApp {
  const systemAudio = useSystemAudio(environment);
  useTitles();
  const [isHidden, setIsHidden] = useState(false);

  useEffect(() => {
    updateShortcuts({ config: getShortcutsConfig() }).catch((error: unknown) =>
      console.error('Failed to initialize shortcuts:', error),
    );
    void migrateChatHistoryOnce();
  }, []);

  useEffect(() => {
    let mounted = true;
    let stop: UnlistenFn | null = null;
    listen<unknown>(TOGGLE_WINDOW_VISIBILITY_EVENT, (event) => {
      if (!isWindowsPlatform() || typeof event.payload !== 'boolean') return;
      setIsHidden(!event.payload);
      closeOpenPopovers();
    }).then(
      (unlisten) => (mounted ? (stop = unlisten) : unlisten()),
      (error: unknown) => console.error('Failed to listen for window visibility:', error),
    );
    return () => {
      mounted = false;
      stop?.();
    };
  }, []);

  useEffect(() => {
    const onFailures = (event: Event) => {
      const failures = reportableShortcutFailures((event as CustomEvent<unknown>).detail);
      if (failures.length > 0) console.warn('Some shortcuts could not be registered:', failures);
    };
    window.addEventListener(SHORTCUT_REGISTRATION_ERROR_EVENT, onFailures);
    return () => window.removeEventListener(SHORTCUT_REGISTRATION_ERROR_EVENT, onFailures);
  }, []);

  const handleSelectConversation = useCallback((conversation: { id: string }) => {
    window.dispatchEvent(new CustomEvent(CONVERSATION_SELECTED_EVENT, { detail: { id: conversation.id } }));
  }, []);
  const handleNewConversation = useCallback(() => {
    window.dispatchEvent(new CustomEvent(NEW_CONVERSATION_EVENT));
  }, []);

  return { isHidden, setIsHidden, handleSelectConversation, handleNewConversation, systemAudio };
}
