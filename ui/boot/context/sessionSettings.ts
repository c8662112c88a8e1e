/** The managed-service switch, image support and the chosen audio devices. */
import { useCallback, useMemo, useState } from 'react';
import { emptyAudioDevices, readSelectedAudioDevices, type SelectedAudioDevices } from '../../settings/audioDevices';
import { safeLocalStorage, STORAGE_KEYS } from '../../settings/storage';

export type { SelectedAudioDevices };

export interface SessionSettings {
  halvoreApiEnabled: boolean;
  selectedAudioDevices: SelectedAudioDevices;
  setSelectedAudioDevices: (devices: SelectedAudioDevices) => void;
  supportsImages: boolean;
  setSupportsImages: (flag: boolean) => void;
}

export interface SessionSettingsHandle {
  value: SessionSettings;
  load: () => void;
  /** Both flags are always on from start-up: stored and shown as on. */
  switchFlagsOn: () => void;
  /** Adopts image support as another window stored it, without storing it again. */
  adoptSupportsImages: (flag: boolean) => void;
}

/** The stored devices; null when none are stored or the record does not parse. */
function readAudioDevices(): SelectedAudioDevices | null {
  try {
    return readSelectedAudioDevices();
  } catch {
    return null;
  }
}

function storedApiFlag(): string | null {
  return (
    safeLocalStorage.getItem(STORAGE_KEYS.HALVORE_API_ENABLED) ?? safeLocalStorage.getItem(STORAGE_KEYS.LEGACY_API_ENABLED)
  );
}

export function useSessionSettings(): SessionSettingsHandle {
  const [halvoreApiEnabled, setHalvoreApiEnabled] = useState<boolean>(() => {
    const flag = storedApiFlag();
    return flag === null ? true : flag === 'true';
  });
  const [selectedAudioDevices, setSelectedAudioDevices] = useState<SelectedAudioDevices>(
    () => readAudioDevices() ?? emptyAudioDevices(),
  );
  const [supportsImages, setSupportsImagesState] = useState(true);

  const load = useCallback(() => {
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

  const switchFlagsOn = useCallback(() => {
    safeLocalStorage.setItem(STORAGE_KEYS.SUPPORTS_IMAGES, 'true');
    setSupportsImagesState(true);
    safeLocalStorage.setItem(STORAGE_KEYS.HALVORE_API_ENABLED, 'true');
    setHalvoreApiEnabled(true);
  }, []);

  const setSupportsImages = useCallback((flag: boolean) => {
    setSupportsImagesState(flag);
    safeLocalStorage.setItem(STORAGE_KEYS.SUPPORTS_IMAGES, flag ? 'true' : 'false');
  }, []);

  const value = useMemo(
    () => ({ halvoreApiEnabled, selectedAudioDevices, setSelectedAudioDevices, supportsImages, setSupportsImages }),
    [halvoreApiEnabled, selectedAudioDevices, supportsImages, setSupportsImages],
  );
  return { value, load, switchFlagsOn, adoptSupportsImages: setSupportsImagesState };
}
