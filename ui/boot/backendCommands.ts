/**
 * Wrappers of the back end's stealth and version commands. The stored stealth
 * wish has functions of the same names in settings/stealth.
 */
import {
  getAppVersion as appVersion,
  getStealthMode,
  isStealthEnvOverride as stealthEnvOverride,
  setStealthMode,
} from '../bridge';

export function getStealthModeEnabled(): Promise<boolean> {
  return getStealthMode();
}

export function isStealthEnvOverride(): Promise<boolean> {
  return stealthEnvOverride();
}

export async function setStealthModeEnabled(enabled: boolean): Promise<void> {
  await setStealthMode({ enabled });
}

export async function getAppVersion(): Promise<string> {
  try {
    return await appVersion();
  } catch (error) {
    console.error('Failed to get app version:', error);
    return 'Unknown';
  }
}
