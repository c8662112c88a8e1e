/**
 * The window settings the user can change (taskbar entry, always on top,
 * autostart, pointer) and how they reach the back end.
 *
 * Three hooks, because of the order things must happen in: the state and its
 * loader come first (the provider's settings load reads them all), the
 * actions after the settings load exists (each reloads every setting once
 * applied), and the start-up steps where they belong among the provider's.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import {
  autostartDisable,
  autostartEnable,
  listen,
  setAlwaysOnTop,
  setAppIconVisibility,
  type UnlistenFn,
} from '../../bridge';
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
} from '../../settings/customizable';
import { isObject, readJson } from '../../settings/records';
import { safeLocalStorage, STORAGE_KEYS } from '../../settings/storage';
import { applyCursor } from '../cursor';

export interface WindowSettings {
  customizable: CustomizableState;
  toggleAppIconVisibility: (visible: boolean) => Promise<void>;
  toggleAlwaysOnTop: (enabled: boolean) => Promise<void>;
  toggleAutostart: (enabled: boolean) => Promise<void>;
  setCursorType: (type: CursorType) => void;
}

type SetCustomizable = (update: CustomizableState | ((current: CustomizableState) => CustomizableState)) => void;

export interface CustomizableStateHandle {
  customizable: CustomizableState;
  setCustomizable: SetCustomizable;
  /** The defaults of the first render. */
  initial: RefObject<CustomizableState>;
  load: () => void;
}

function cloneCustomizable(): CustomizableState {
  return structuredClone(DEFAULT_CUSTOMIZABLE_STATE) as CustomizableState;
}

export function useCustomizableState(): CustomizableStateHandle {
  const [customizable, setCustomizable] = useState<CustomizableState>(cloneCustomizable);
  // The window settings are pushed only once the stored ones are loaded, so a
  // new installation never flashes a taskbar entry it is about to hide.
  const initial = useRef(customizable);

  const load = useCallback(() => {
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
  }, []);

  return { customizable, setCustomizable, initial, load };
}

/** The user's changes: each is stored, applied, then every setting is reloaded. */
export function useWindowSettingsActions(
  customizable: CustomizableState,
  setCustomizable: SetCustomizable,
  reload: () => void,
): WindowSettings {
  const toggleAppIconVisibility = useCallback(
    async (visible: boolean) => {
      setCustomizable(updateAppIconVisibility(visible));
      try {
        await setAppIconVisibility({ visible });
        reload();
      } catch (error) {
        console.error('Failed to toggle app icon visibility:', error);
      }
    },
    [setCustomizable, reload],
  );

  const toggleAlwaysOnTop = useCallback(
    async (enabled: boolean) => {
      setCustomizable(updateAlwaysOnTop(enabled));
      try {
        await setAlwaysOnTop({ enabled });
        reload();
      } catch (error) {
        console.error('Failed to toggle always on top:', error);
      }
    },
    [setCustomizable, reload],
  );

  const toggleAutostart = useCallback(
    async (enabled: boolean) => {
      setCustomizable(updateAutostart(enabled));
      try {
        await (enabled ? autostartEnable() : autostartDisable());
        reload();
      } catch (error) {
        console.error('Failed to toggle autostart:', error);
        setCustomizable(updateAutostart(!enabled));
      }
    },
    [setCustomizable, reload],
  );

  const setCursorType = useCallback(
    (type: CursorType) => {
      setCustomizable((current) => ({ ...current, cursor: { type } }));
      applyCursor(type);
      updateCursorType(type);
      reload();
    },
    [setCustomizable, reload],
  );

  return useMemo(
    () => ({ customizable, toggleAppIconVisibility, toggleAlwaysOnTop, toggleAutostart, setCursorType }),
    [customizable, toggleAppIconVisibility, toggleAlwaysOnTop, toggleAutostart, setCursorType],
  );
}

/** Start-up steps 6 to 8: pushing the settings, the autostart entry, taskbar requests. */
export function useWindowSettingsSync(customizable: CustomizableState, initial: RefObject<CustomizableState>): void {
  // 6. Window settings, whenever the customizable state changes.
  useEffect(() => {
    if (customizable === initial.current) return;
    Promise.all([
      setAppIconVisibility({ visible: customizable.appIcon.isVisible }),
      setAlwaysOnTop({ enabled: customizable.alwaysOnTop.isEnabled }),
    ]).catch((error: unknown) => console.error('Failed to apply customizable settings:', error));
  }, [customizable, initial]);

  // 7. The autostart entry, once per installation; retried at the next start after a failure.
  useEffect(() => {
    if (safeLocalStorage.getItem(STORAGE_KEYS.AUTOSTART_INITIALIZED) !== null) return;
    const enable = initial.current.autostart.isEnabled;
    (enable ? autostartEnable() : autostartDisable()).then(
      () => safeLocalStorage.setItem(STORAGE_KEYS.AUTOSTART_INITIALIZED, 'true'),
      (error: unknown) => console.debug('Autostart initialization skipped:', error),
    );
  }, [initial]);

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
}
