/**
 * The application context of a routed window and its start-up steps. Each
 * concern keeps its state in its own hook (./context) and reaches consumers
 * through its own memoised context. The steps are effects of this provider,
 * so they run after the start-up effects of every view inside it, in the
 * order they are declared here.
 */
import { useCallback, useEffect, useMemo, type ReactNode } from 'react';
import { reportAppStart } from '../answers/analytics';
import { UpgradeModal } from '../answers/UpgradeModal';
import { updateShortcuts } from '../bridge';
import { getShortcutsConfig } from '../settings/shortcuts';
import { APP_RELOAD_WATCHED_KEYS, onStorageChange, STORAGE_KEYS } from '../settings/storage';
import { bootstrapCorvella } from './bootstrap';
import {
  OverlaySettingsContext,
  PromptSettingsContext,
  ProviderSettingsContext,
  SessionSettingsContext,
  SettingsLoadContext,
  StealthSettingsContext,
  WindowSettingsContext,
} from './context/appContext';
import { useOverlaySettings } from './context/overlaySettings';
import { usePromptSettings } from './context/promptSettings';
import { useProviderSettings, useRememberSttProvider } from './context/providerSettings';
import { useSessionSettings } from './context/sessionSettings';
import { useStealthMode } from './context/stealthMode';
import { useCustomizableState, useWindowSettingsActions, useWindowSettingsSync } from './context/windowSettings';

export { useApp, useOverlayChrome, type AppContextValue } from './context/appContext';
export { DEFAULT_SCREENSHOT_AUTO_PROMPT, type ScreenshotConfiguration } from './context/promptSettings';
export type { SelectedAudioDevices } from './context/sessionSettings';

export function AppProvider({ children }: { children?: ReactNode }) {
  const prompt = usePromptSettings();
  const providers = useProviderSettings();
  const customizable = useCustomizableState();
  const overlay = useOverlaySettings();
  const session = useSessionSettings();

  // Every loader is stable, and so is this.
  const { load: loadPrompt } = prompt;
  const { load: loadProviders } = providers;
  const { load: loadCustomizable } = customizable;
  const { load: loadOverlay } = overlay;
  const { load: loadSession, switchFlagsOn, adoptSupportsImages } = session;
  const loadData = useCallback(() => {
    void bootstrapCorvella();
    loadPrompt();
    loadProviders();
    loadCustomizable();
    loadOverlay();
    loadSession();
  }, [loadPrompt, loadProviders, loadCustomizable, loadOverlay, loadSession]);

  const windowSettings = useWindowSettingsActions(customizable.customizable, customizable.setCustomizable, loadData);

  // 3. Global shortcuts.
  useEffect(() => {
    updateShortcuts({ config: getShortcutsConfig() }).catch((error: unknown) =>
      console.error('Failed to register global shortcuts:', error),
    );
  }, []);

  // 4. Settings load, then the always-on flags and the app-start event.
  useEffect(() => {
    loadData();
    switchFlagsOn();
    void reportAppStart();
  }, [loadData, switchFlagsOn]);

  // 5. Stealth mode.
  const stealth = useStealthMode();

  // 6 to 8. Window settings, the autostart entry, taskbar entry requests.
  useWindowSettingsSync(customizable.customizable, customizable.initial);

  // 9. Changes made in the other window.
  useEffect(
    () =>
      onStorageChange([STORAGE_KEYS.SUPPORTS_IMAGES, ...APP_RELOAD_WATCHED_KEYS], (key, value) => {
        if (key === STORAGE_KEYS.SUPPORTS_IMAGES) {
          if (value !== null) adoptSupportsImages(value === 'true');
          return;
        }
        loadData();
      }),
    [loadData, adoptSupportsImages],
  );

  useRememberSttProvider(providers.value.selectedSttProvider);

  const settingsLoad = useMemo(() => ({ loadData }), [loadData]);

  return (
    <SettingsLoadContext.Provider value={settingsLoad}>
      <PromptSettingsContext.Provider value={prompt.value}>
        <ProviderSettingsContext.Provider value={providers.value}>
          <WindowSettingsContext.Provider value={windowSettings}>
            <SessionSettingsContext.Provider value={session.value}>
              <OverlaySettingsContext.Provider value={overlay.value}>
                <StealthSettingsContext.Provider value={stealth}>
                  {children}
                  <UpgradeModal />
                </StealthSettingsContext.Provider>
              </OverlaySettingsContext.Provider>
            </SessionSettingsContext.Provider>
          </WindowSettingsContext.Provider>
        </ProviderSettingsContext.Provider>
      </PromptSettingsContext.Provider>
    </SettingsLoadContext.Provider>
  );
}
