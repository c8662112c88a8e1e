/** Stealth mode: hidden from screen capture. The back end applies it; the wish is stored. */
import { useCallback, useEffect, useMemo, useState } from 'react';
import * as storedStealth from '../../settings/stealth';
import { getStealthModeEnabled, isStealthEnvOverride, setStealthModeEnabled as applyStealthMode } from '../backendCommands';

export interface StealthSettings {
  stealthModeEnabled: boolean;
  setStealthModeEnabled: (enabled: boolean) => Promise<void>;
}

/** The state, and start-up step 5: an environment override on the back end wins over the stored wish. */
export function useStealthMode(): StealthSettings {
  const [stealthModeEnabled, setStealthState] = useState<boolean>(() => storedStealth.getStealthModeEnabled());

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

  return useMemo(() => ({ stealthModeEnabled, setStealthModeEnabled }), [stealthModeEnabled, setStealthModeEnabled]);
}
