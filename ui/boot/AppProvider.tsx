/**
 * The application context of a routed window and its start-up steps. The
 * steps are effects of this provider, so they run after the start-up effects
 * of every view inside it, in the order they are declared here.
 */
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { DEFAULT_SYSTEM_PROMPT } from '../answers/prompts';
import { reportAppStart } from '../answers/analytics';
import {
  autostartDisable,
  autostartEnable,
  emit,
  listen,
  setAlwaysOnTop,
  setAppIconVisibility,
  updateShortcuts,
  type UnlistenFn,
} from '../bridge';
import {
  DEFAULT_CUSTOMIZABLE_STATE,
  getCustomizableState,
  setCustomizableState,
  updateAlwaysOnTop,
  updateAppIconVisibility,
  updateAutostart,
  updateCursorType,
  type CursorType,
  type CustomizableState,
} from '../settings/customizable';
import {
  DEFAULT_OVERLAY_CUSTOMIZATION,
  getOverlayCustomizationState,
  isOverlayControlEnabled,
  OVERLAY_ICON_SIZE_CLASS,
  updateOverlayCustomization,
  type OverlayCustomization,
  type OverlayCustomizationPatch,
  type OverlayDimensions,
  type OverlayIconSize,
} from '../settings/overlayCustomization';
import { hasClearSecrets, migrateStoredSelectionSecrets, storeProviderSelection } from '../settings/providerSecrets';
import {
  combinedAiProviders,
  combinedSttProviders,
  normalizeSelectedSttProvider,
  readStoredSelection,
  validateAndProcessCurlProviders,
  type ProviderSelection,
  type ProviderTemplate,
} from '../settings/providers';
import { isObject, readJson } from '../settings/records';
import { getShortcutsConfig } from '../settings/shortcuts';
import * as storedStealth from '../settings/stealth';
import { APP_RELOAD_WATCHED_KEYS, onStorageChange, safeLocalStorage, STORAGE_KEYS } from '../settings/storage';
import { getStealthModeEnabled, isStealthEnvOverride, setStealthModeEnabled as applyStealthMode } from './backendCommands';
import { bootstrapCorvella } from './bootstrap';
import { applyCursor } from './cursor';

export interface ScreenshotConfiguration {
  mode: string;
  autoPrompt: string;
  enabled: boolean;
}

export interface SelectedAudioDevices {
  input: { id: string; name: string };
  output: { id: string; name: string };
}

export const DEFAULT_SCREENSHOT_AUTO_PROMPT = 'Analyze this screenshot and provide insights';

export interface AppContextValue {
  systemPrompt: string;
  setSystemPrompt: (prompt: string) => void;
  allAiProviders: ProviderTemplate[];
  customAiProviders: ProviderTemplate[];
  selectedAIProvider: ProviderSelection;
  allSttProviders: ProviderTemplate[];
  customSttProviders: ProviderTemplate[];
  selectedSttProvider: ProviderSelection;
  onSetSelectedSttProvider: (selection: ProviderSelection) => void;
  screenshotConfiguration: ScreenshotConfiguration;
  setScreenshotConfiguration: (config: ScreenshotConfiguration) => void;
  customizable: CustomizableState;
  toggleAppIconVisibility: (visible: boolean) => Promise<void>;
  toggleAlwaysOnTop: (enabled: boolean) => Promise<void>;
  toggleAutostart: (enabled: boolean) => Promise<void>;
  setCursorType: (type: CursorType) => void;
  halvoreApiEnabled: boolean;
  selectedAudioDevices: SelectedAudioDevices;
  setSelectedAudioDevices: (devices: SelectedAudioDevices) => void;
  supportsImages: boolean;
  setSupportsImages: (flag: boolean) => void;
  overlayCustomization: OverlayCustomization;
  setOverlayCustomization: (value: OverlayCustomization) => void;
  updateOverlayControl: (id: string, enabled: boolean) => void;
  setOverlayIconSize: (size: OverlayIconSize) => void;
  setOverlayDimensions: (dimensions: Partial<OverlayDimensions>) => void;
  stealthModeEnabled: boolean;
  setStealthModeEnabled: (enabled: boolean) => Promise<void>;
  loadData: () => void;
}

const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const context = useContext(AppContext);
  if (context === null) throw new Error('useApp must be used within a AppProvider');
  return context;
}

export function useOverlayChrome() {
  const { overlayCustomization } = useApp();
  const sizes = OVERLAY_ICON_SIZE_CLASS[overlayCustomization.iconSize] ?? OVERLAY_ICON_SIZE_CLASS.md;
  return {
    overlayCustomization,
    iconButtonClass: sizes.button,
    iconClass: sizes.icon,
    isControlEnabled: (id: string) => isOverlayControlEnabled(overlayCustomization, id),
  };
}

const EMPTY_SELECTION: ProviderSelection = Object.freeze({ provider: '', variables: {} }) as ProviderSelection;

function emptyAudioDevices(): SelectedAudioDevices {
  return { input: { id: '', name: '' }, output: { id: '', name: '' } };
}

/** The stored devices; null when none are stored or the record does not parse. */
function readAudioDevices(): SelectedAudioDevices | null {
  try {
    const stored = readJson(STORAGE_KEYS.SELECTED_AUDIO_DEVICES);
    return isObject(stored) ? (stored as unknown as SelectedAudioDevices) : null;
  } catch {
    return null;
  }
}

function storedApiFlag(): string | null {
  return (
    safeLocalStorage.getItem(STORAGE_KEYS.HALVORE_API_ENABLED) ??
    safeLocalStorage.getItem(STORAGE_KEYS.LEGACY_API_ENABLED)
  );
}

function cloneCustomizable(): CustomizableState {
  return structuredClone(DEFAULT_CUSTOMIZABLE_STATE) as CustomizableState;
}

/** The quota dialog's place; the dialog itself comes with the managed answers. */
function UpgradeModal() {
  return null;
}

export function AppProvider({ children }: { children?: ReactNode }) {
  const [systemPrompt, setSystemPrompt] = useState<string>(
    () => safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT) || DEFAULT_SYSTEM_PROMPT,
  );
  const [customAiProviders, setCustomAiProviders] = useState<ProviderTemplate[]>([]);
  const [selectedAIProvider, setSelectedAIProvider] = useState<ProviderSelection>(EMPTY_SELECTION);
  const [customSttProviders, setCustomSttProviders] = useState<ProviderTemplate[]>([]);
  const [selectedSttProvider, setSelectedSttProvider] = useState<ProviderSelection>(EMPTY_SELECTION);
  const [screenshotConfiguration, setScreenshotConfiguration] = useState<ScreenshotConfiguration>({
    mode: 'manual',
    autoPrompt: DEFAULT_SCREENSHOT_AUTO_PROMPT,
    enabled: true,
  });
  const [customizable, setCustomizable] = useState<CustomizableState>(cloneCustomizable);
  const [halvoreApiEnabled, setHalvoreApiEnabled] = useState<boolean>(() => {
    const flag = storedApiFlag();
    return flag === null ? true : flag === 'true';
  });
  const [selectedAudioDevices, setSelectedAudioDevices] = useState<SelectedAudioDevices>(
    () => readAudioDevices() ?? emptyAudioDevices(),
  );
  const [supportsImages, setSupportsImagesState] = useState(true);
  const [overlayCustomization, setOverlayCustomizationState] = useState<OverlayCustomization>(
    () => structuredClone(DEFAULT_OVERLAY_CUSTOMIZATION) as OverlayCustomization,
  );
  const [stealthModeEnabled, setStealthState] = useState<boolean>(() => storedStealth.getStealthModeEnabled());

  // The defaults of the first render: the window settings are pushed only once
  // the stored ones are loaded, so a new installation never flashes a taskbar
  // entry it is about to hide.
  const initialCustomizable = useRef(customizable);

  const allAiProviders = useMemo(() => combinedAiProviders(customAiProviders), [customAiProviders]);
  const allSttProviders = useMemo(() => combinedSttProviders(customSttProviders), [customSttProviders]);

  const loadData = useCallback(() => {
    void bootstrapCorvella();

    const prompt = safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT);
    if (prompt) setSystemPrompt(prompt);

    const screenshotText = safeLocalStorage.getItem(STORAGE_KEYS.SCREENSHOT_CONFIG);
    if (screenshotText !== null) {
      try {
        const stored = JSON.parse(screenshotText) as Partial<ScreenshotConfiguration>;
        setScreenshotConfiguration({
          mode: stored.mode || 'manual',
          autoPrompt: stored.autoPrompt || DEFAULT_SCREENSHOT_AUTO_PROMPT,
          enabled: stored.enabled ?? false,
        });
      } catch (error) {
        console.warn('Failed to parse screenshot configuration', error);
      }
    }

    const customAi = validateAndProcessCurlProviders(
      safeLocalStorage.getItem(STORAGE_KEYS.CUSTOM_AI_PROVIDERS),
      'AI',
    );
    const customStt = validateAndProcessCurlProviders(
      safeLocalStorage.getItem(STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS),
      'STT',
    );
    setCustomAiProviders(customAi);
    setCustomSttProviders(customStt);

    try {
      const ai = readStoredSelection(STORAGE_KEYS.SELECTED_AI_PROVIDER);
      if (ai !== null) {
        setSelectedAIProvider(ai);
        if (hasClearSecrets(ai)) void migrateStoredSelectionSecrets(STORAGE_KEYS.SELECTED_AI_PROVIDER);
      }
    } catch {
      // An AI selection that does not parse is ignored.
    }
    try {
      const stt = readStoredSelection(STORAGE_KEYS.SELECTED_STT_PROVIDER);
      if (stt !== null) {
        setSelectedSttProvider(normalizeSelectedSttProvider(stt, combinedSttProviders(customStt)));
        if (hasClearSecrets(stt)) void migrateStoredSelectionSecrets(STORAGE_KEYS.SELECTED_STT_PROVIDER);
      }
    } catch (error) {
      console.warn('Failed to parse selected STT provider:', error);
    }

    const state = getCustomizableState();
    setCustomizable(state);
    applyCursor(state.cursor?.type);
    try {
      const stored = readJson(STORAGE_KEYS.CUSTOMIZABLE);
      if (stored === null) {
        setCustomizableState(state);
      } else if (isObject(stored) && !('autostart' in stored)) {
        setCustomizableState(state);
        applyCursor(state.cursor?.type);
      }
    } catch (error) {
      console.debug('Failed to check customizable state schema:', error);
    }

    setOverlayCustomizationState(getOverlayCustomizationState());

    if (safeLocalStorage.getItem(STORAGE_KEYS.SUPPORTS_IMAGES) === 'false') {
      safeLocalStorage.setItem(STORAGE_KEYS.SUPPORTS_IMAGES, 'true');
      setSupportsImagesState(true);
    }

    const apiFlag = storedApiFlag();
    if (apiFlag !== null) {
      setHalvoreApiEnabled(apiFlag === 'true');
      safeLocalStorage.setItem(STORAGE_KEYS.HALVORE_API_ENABLED, apiFlag);
    } else {
      setHalvoreApiEnabled(true);
      safeLocalStorage.setItem(STORAGE_KEYS.HALVORE_API_ENABLED, 'true');
    }

    const devices = readAudioDevices();
    if (devices !== null) setSelectedAudioDevices(devices);
    else if (safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_AUDIO_DEVICES) !== null) {
      console.warn('Failed to parse selected audio devices');
    }
  }, []);

  // 3. Global shortcuts.
  useEffect(() => {
    updateShortcuts({ config: getShortcutsConfig() }).catch((error: unknown) =>
      console.error('Failed to register global shortcuts:', error),
    );
  }, []);

  // 4. Settings load, then the always-on flags and the app-start event.
  useEffect(() => {
    loadData();
    safeLocalStorage.setItem(STORAGE_KEYS.SUPPORTS_IMAGES, 'true');
    setSupportsImagesState(true);
    safeLocalStorage.setItem(STORAGE_KEYS.HALVORE_API_ENABLED, 'true');
    setHalvoreApiEnabled(true);
    void reportAppStart();
  }, [loadData]);

  // 5. Stealth mode: an environment override on the back end wins over the stored wish.
  useEffect(() => {
    const sync = async () => {
      try {
        if (await isStealthEnvOverride()) {
          const flag = await getStealthModeEnabled();
          setStealthState(flag);
          storedStealth.setStealthModeEnabled(flag);
          return;
        }
        const wish = storedStealth.getStealthModeEnabled();
        setStealthState(wish);
        await applyStealthMode(wish);
      } catch (error) {
        console.error('Failed to sync stealth mode:', error);
        try {
          setStealthState(await getStealthModeEnabled());
        } catch {
          // The context keeps what it has.
        }
      }
    };
    void sync();
  }, []);

  // 6. Window settings, whenever the customizable state changes.
  useEffect(() => {
    if (customizable === initialCustomizable.current) return;
    Promise.all([
      setAppIconVisibility({ visible: customizable.appIcon.isVisible }),
      setAlwaysOnTop({ enabled: customizable.alwaysOnTop.isEnabled }),
    ]).catch((error: unknown) => console.error('Failed to apply customizable settings:', error));
  }, [customizable]);

  // 7. The autostart entry, once per installation; retried at the next start after a failure.
  useEffect(() => {
    if (safeLocalStorage.getItem(STORAGE_KEYS.AUTOSTART_INITIALIZED) !== null) return;
    const enable = initialCustomizable.current.autostart.isEnabled;
    (enable ? autostartEnable() : autostartDisable()).then(
      () => safeLocalStorage.setItem(STORAGE_KEYS.AUTOSTART_INITIALIZED, 'true'),
      (error: unknown) => console.debug('Autostart initialization skipped:', error),
    );
  }, []);

  // 8. Taskbar entry requests from the back end.
  useEffect(() => {
    let active = true;
    const stops: UnlistenFn[] = [];
    const setVisible = (visible: boolean) =>
      setAppIconVisibility({ visible }).catch((error: unknown) =>
        console.error('Failed to set app icon visibility:', error),
      );
    const keep = (stop: UnlistenFn) => (active ? stops.push(stop) : stop());
    const failed = (error: unknown) => console.error('Failed to listen for app icon events:', error);
    listen('handle-app-icon-on-hide', () => {
      if (!getCustomizableState().appIcon.isVisible) void setVisible(false);
    }).then(keep, failed);
    listen('handle-app-icon-on-show', () => void setVisible(true)).then(keep, failed);
    return () => {
      active = false;
      stops.forEach((stop) => stop());
    };
  }, []);

  // 9. Changes made in the other window.
  useEffect(
    () =>
      onStorageChange([STORAGE_KEYS.SUPPORTS_IMAGES, ...APP_RELOAD_WATCHED_KEYS], (key, value) => {
        if (key === STORAGE_KEYS.SUPPORTS_IMAGES) {
          if (value !== null) setSupportsImagesState(value === 'true');
          return;
        }
        loadData();
      }),
    [loadData],
  );

  // A chosen speech engine is remembered; its keys go to the keychain.
  useEffect(() => {
    if (selectedSttProvider.provider === '') return;
    if (JSON.stringify(selectedSttProvider) === safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_STT_PROVIDER)) return;
    void storeProviderSelection(STORAGE_KEYS.SELECTED_STT_PROVIDER, selectedSttProvider);
  }, [selectedSttProvider]);

  const onSetSelectedSttProvider = useCallback(
    ({ provider, variables }: ProviderSelection) => {
      if (provider !== '' && !allSttProviders.some((p) => p.id === provider)) {
        console.warn('Invalid STT provider ID: ' + provider);
        return;
      }
      setSelectedSttProvider({ provider, variables });
    },
    [allSttProviders],
  );

  const toggleAppIconVisibility = useCallback(
    async (visible: boolean) => {
      setCustomizable(updateAppIconVisibility(visible));
      try {
        await setAppIconVisibility({ visible });
        loadData();
      } catch (error) {
        console.error('Failed to toggle app icon visibility:', error);
      }
    },
    [loadData],
  );

  const toggleAlwaysOnTop = useCallback(
    async (enabled: boolean) => {
      setCustomizable(updateAlwaysOnTop(enabled));
      try {
        await setAlwaysOnTop({ enabled });
        loadData();
      } catch (error) {
        console.error('Failed to toggle always on top:', error);
      }
    },
    [loadData],
  );

  const toggleAutostart = useCallback(
    async (enabled: boolean) => {
      setCustomizable(updateAutostart(enabled));
      try {
        await (enabled ? autostartEnable() : autostartDisable());
        loadData();
      } catch (error) {
        console.error('Failed to toggle autostart:', error);
        setCustomizable(updateAutostart(!enabled));
      }
    },
    [loadData],
  );

  const setCursorType = useCallback(
    (type: CursorType) => {
      setCustomizable((current) => ({ ...current, cursor: { type } }));
      applyCursor(type);
      updateCursorType(type);
      loadData();
    },
    [loadData],
  );

  const setSupportsImages = useCallback((flag: boolean) => {
    setSupportsImagesState(flag);
    safeLocalStorage.setItem(STORAGE_KEYS.SUPPORTS_IMAGES, flag ? 'true' : 'false');
  }, []);

  const changeOverlay = useCallback((patch: OverlayCustomizationPatch) => {
    const next = updateOverlayCustomization(patch);
    setOverlayCustomizationState(next);
    emit('overlay-customization-changed', { dimensions: next.dimensions, iconSize: next.iconSize }).catch(
      (error: unknown) => console.debug('Overlay customization broadcast skipped:', error),
    );
  }, []);

  const setStealthModeEnabled = useCallback(async (enabled: boolean) => {
    setStealthState(enabled);
    storedStealth.setStealthModeEnabled(enabled);
    try {
      await applyStealthMode(enabled);
    } catch (error) {
      console.error('Failed to apply stealth mode:', error);
      setStealthState(!enabled);
      storedStealth.setStealthModeEnabled(!enabled);
    }
  }, []);

  const value: AppContextValue = {
    systemPrompt,
    setSystemPrompt,
    allAiProviders,
    customAiProviders,
    selectedAIProvider,
    allSttProviders,
    customSttProviders,
    selectedSttProvider,
    onSetSelectedSttProvider,
    screenshotConfiguration,
    setScreenshotConfiguration,
    customizable,
    toggleAppIconVisibility,
    toggleAlwaysOnTop,
    toggleAutostart,
    setCursorType,
    halvoreApiEnabled,
    selectedAudioDevices,
    setSelectedAudioDevices,
    supportsImages,
    setSupportsImages,
    overlayCustomization,
    setOverlayCustomization: (v) => changeOverlay({ dimensions: v.dimensions, iconSize: v.iconSize, controls: v.controls }),
    updateOverlayControl: (id, enabled) => changeOverlay({ controls: { [id]: enabled } }),
    setOverlayIconSize: (iconSize) => changeOverlay({ iconSize }),
    setOverlayDimensions: (dimensions) =>
      changeOverlay({ dimensions: { ...overlayCustomization.dimensions, ...dimensions } }),
    stealthModeEnabled,
    setStealthModeEnabled,
    loadData,
  };

  return (
    <AppContext.Provider value={value}>
      {children}
      <UpgradeModal />
    </AppContext.Provider>
  );
}
