/**
 * Temporary stand-ins for the microphone access checks, which are being
 * written alongside interview mode. They keep the names and shapes of the
 * real ones and behave as those do on Linux; imports switch to the real
 * module when it arrives.
 */
import { requestMicrophoneAccess } from '../bridge';
import { openMicrophoneStream } from './microphone';

/** Whether the microphone opens: opened and released at once. */
async function probeMicrophoneAccess(deviceId?: string, deviceName?: string): Promise<boolean> {
  if (typeof navigator === 'undefined' || navigator.mediaDevices === undefined) return false;
  try {
    const stream = await openMicrophoneStream(deviceId, deviceName);
    for (const track of stream.getTracks()) track.stop();
    return true;
  } catch {
    return false;
  }
}

export async function openMicrophonePrivacySettings(): Promise<void> {
  await requestMicrophoneAccess();
}

/** On Linux access is never asked for: the microphone opens (on the first or a second try) or it does not. */
export async function ensureMicrophoneAccess(options: {
  deviceId?: string;
  deviceName?: string;
  openSettingsIfDenied?: boolean;
  verifyStream?: boolean;
}): Promise<boolean> {
  const { deviceId, deviceName, openSettingsIfDenied = false, verifyStream = true } = options;
  if (!verifyStream) return true;
  if ((await probeMicrophoneAccess(deviceId, deviceName)) || (await probeMicrophoneAccess(deviceId, deviceName))) {
    return true;
  }
  if (openSettingsIfDenied) await openMicrophonePrivacySettings();
  return false;
}
