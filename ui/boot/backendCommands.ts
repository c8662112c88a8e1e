/**
 * Wrappers of the back end's stealth and version commands. The stored stealth
 * wish has functions of the same names in settings/stealth.
 */
import { invoke } from '../bridge';

export function getStealthModeEnabled(): Promise<boolean> {
  return invoke<boolean>('get_stealth_mode');
}

export function isStealthEnvOverride(): Promise<boolean> {
  return invoke<boolean>('is_stealth_env_override');
}

export async function setStealthModeEnabled(enabled: boolean): Promise<void> {
  await invoke('set_stealth_mode', { enabled });
}

export async function getAppVersion(): Promise<string> {
  try {
    return await invoke<string>('get_app_version');
  } catch (error) {
    console.error('Failed to get app version:', error);
    return 'Unknown';
  }
}
