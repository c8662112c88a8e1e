/**
 * Whether the program may hear the system audio, capture the screen and use
 * the microphone, with the retry loops that wait for the user to grant them
 * and the texts the pages show about them.
 *
 * On Linux most of this is settled at once: the back end grants system
 * audio, the microphone needs no permission beyond the webview's own (which
 * the shell grants to our pages), and an interview needs no permission at
 * all. Only screen capture is really probed, by capturing one monitor.
 *
 * The checks never fail: a failed command counts as "not granted". The
 * settings launchers pass their failure on to the caller.
 */
import {
  checkScreenCapturePermission,
  checkSystemAudioAccess,
  getScreenCaptureDebugInfo as screenCaptureDebugInfoCommand,
  probeScreenCaptureAccess as probeScreenCaptureCommand,
  probeSystemAudioAccess,
  requestMicrophoneAccess,
  requestScreenCaptureSettings,
  requestSystemAudioAccess,
  triggerScreenCapturePermissionPrompt,
  type ScreenCaptureDebugInfo,
} from '../bridge';
import { openMicrophoneStream } from '../interview/microphone';
import { APP_NAME } from '../kit/brand';
import { getPlatform, type Platform } from '../settings/platform';

export type PermissionKind = 'screen_capture' | 'system_audio' | 'microphone';
export type PermissionRecord = Record<PermissionKind, boolean>;

export const PERMISSION_KINDS: readonly PermissionKind[] = Object.freeze(['screen_capture', 'system_audio', 'microphone']);

export const PERMISSION_TITLES: Readonly<Record<PermissionKind, string>> = Object.freeze({
  screen_capture: 'Screen recording',
  system_audio: 'System audio',
  microphone: 'Microphone',
});

export const PERMISSION_MESSAGES: Readonly<Record<PermissionKind, string>> = Object.freeze({
  screen_capture: `Halvore needs Screen Recording access to capture screenshots. Open System Settings to enable ${APP_NAME}.`,
  system_audio: `Halvore needs Screen & System Audio Recording access to listen during interviews. Open System Settings to enable ${APP_NAME}.`,
  microphone: `Halvore needs Microphone access to include what you say. Open System Settings to enable ${APP_NAME}.`,
});

export const PERMISSION_SETTINGS_LABELS: Readonly<Record<PermissionKind, string>> = Object.freeze({
  screen_capture: 'Open Screen Recording Settings',
  system_audio: 'Open System Audio Settings',
  microphone: 'Open Microphone Settings',
});

/** Shown by the screenshot paths when capture is refused. */
export const SCREEN_RECORDING_PERMISSION_MESSAGE = `Halvore needs Screen Recording access to capture screenshots. Open System Settings → Privacy & Security → Screen Recording to enable ${APP_NAME}. Quit and reopen the app after changing permissions.`;

export const PERMISSION_POLL_MS = 1000;
export const PERMISSION_POLL_ATTEMPTS = 20;
export const MICROPHONE_POLL_MS = 1000;
export const MICROPHONE_POLL_ATTEMPTS = 20;
export const SCREEN_RECORDING_POLL_MS = 1000;
export const SCREEN_RECORDING_POLL_ATTEMPTS = 5;
export const PERMISSION_CHECKLIST_REFRESH_MS = 2000;

const CAPTURE_LOG = '[capture]';

const INTERVIEW_REQUIRED: Readonly<Record<Platform, readonly PermissionKind[]>> = Object.freeze({
  macos: ['system_audio', 'screen_capture'],
  windows: ['system_audio'],
  linux: [],
});

const INTERVIEW_OPTIONAL: Readonly<Record<Platform, readonly PermissionKind[]>> = Object.freeze({
  macos: ['microphone'],
  windows: ['microphone'],
  linux: [],
});

/** Set once the screen-recording prompt has been shown in this window (macOS). */
let permissionPromptShownThisSession = false;

/** For tests: a fresh window as far as the prompt is concerned. */
export function resetPermissionPromptForTests(): void {
  permissionPromptShownThisSession = false;
}

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// ---- Checks -------------------------------------------------------------------------------

/** Captures one monitor to see whether screen capture works. */
export async function probeScreenCaptureAccess(): Promise<boolean> {
  try {
    const granted = (await probeScreenCaptureCommand()) === true;
    console.info(`probe_screen_capture_access = ${granted}`);
    return granted;
  } catch (error) {
    console.warn('probe_screen_capture_access threw', error);
    return false;
  }
}

/** The back end's capture diagnostics, as it reports them. */
export function getScreenCaptureDebugInfo(): Promise<ScreenCaptureDebugInfo> {
  return screenCaptureDebugInfoCommand();
}

export async function checkSystemAudioPermissionStatus(): Promise<boolean> {
  try {
    if ((await checkSystemAudioAccess()) === true) return true;
  } catch {
    // The probe below decides.
  }
  try {
    return (await probeSystemAudioAccess()) === true;
  } catch {
    return false;
  }
}

async function macScreenCaptureCheck(): Promise<boolean> {
  try {
    return (await checkScreenCapturePermission()) === true;
  } catch {
    return false;
  }
}

export async function checkScreenCapturePermissionStatus(platform: Platform = getPlatform()): Promise<boolean> {
  if (platform === 'macos') {
    if (await macScreenCaptureCheck()) return true;
    // On macOS screen and system-audio recording are one permission.
    if (await checkSystemAudioPermissionStatus()) return true;
  }
  return probeScreenCaptureAccess();
}

/**
 * Only macOS asks the user for the microphone before the webview may open
 * it; this program has no macOS permission plugin, so there it counts as
 * not granted.
 */
export async function checkMicrophonePermissionStatus(platform: Platform = getPlatform()): Promise<boolean> {
  return platform !== 'macos';
}

export function checkPermissionStatus(kind: PermissionKind, platform: Platform = getPlatform()): Promise<boolean> {
  switch (kind) {
    case 'screen_capture':
      return checkScreenCapturePermissionStatus(platform);
    case 'system_audio':
      return checkSystemAudioPermissionStatus();
    case 'microphone':
      return checkMicrophonePermissionStatus(platform);
  }
}

/** Opens the microphone and closes it at once: true when that worked. */
export async function probeMicrophoneAccess(deviceId?: string | null, deviceName?: string | null): Promise<boolean> {
  if (typeof navigator === 'undefined' || typeof navigator.mediaDevices?.getUserMedia !== 'function') return false;
  try {
    const stream = await openMicrophoneStream(deviceId, deviceName);
    for (const track of stream.getTracks()) track.stop();
    return true;
  } catch {
    return false;
  }
}

// ---- Settings launchers -----------------------------------------------------------------------

export async function openScreenRecordingSettings(): Promise<void> {
  await requestScreenCaptureSettings();
}

export async function openMicrophonePrivacySettings(): Promise<void> {
  await requestMicrophoneAccess();
}

export async function openPermissionSettings(kind: PermissionKind): Promise<void> {
  if (kind === 'screen_capture') await requestScreenCaptureSettings();
  else if (kind === 'system_audio') await requestSystemAudioAccess();
  else await requestMicrophoneAccess();
}

/** Opens settings on behalf of a check, which itself never fails. */
async function openSettingsQuietly(open: () => Promise<void>): Promise<void> {
  try {
    await open();
  } catch (error) {
    console.warn('Failed to open the permission settings:', error);
  }
}

// ---- Requests -----------------------------------------------------------------------------

export interface EnsureOptions {
  openSettingsIfDenied?: boolean;
}

export async function ensureScreenRecordingAccess({ openSettingsIfDenied = false }: EnsureOptions = {}): Promise<boolean> {
  const platform = getPlatform();
  console.info(`${CAPTURE_LOG} ensureScreenRecordingAccess: start`);
  if (await probeScreenCaptureAccess()) {
    console.info(`${CAPTURE_LOG} ensureScreenRecordingAccess: probe passed immediately`);
    return true;
  }
  if (platform === 'macos') {
    if (await macScreenCaptureCheck()) return true;
    if (permissionPromptShownThisSession) {
      if (openSettingsIfDenied) await openSettingsQuietly(openScreenRecordingSettings);
      return false;
    }
    permissionPromptShownThisSession = true;
    try {
      await triggerScreenCapturePermissionPrompt();
    } catch (error) {
      console.warn(`${CAPTURE_LOG} trigger_screen_capture_permission_prompt failed`, error);
    }
    for (let attempt = 1; attempt <= SCREEN_RECORDING_POLL_ATTEMPTS; attempt++) {
      await wait(SCREEN_RECORDING_POLL_MS);
      console.info(`${CAPTURE_LOG} permission poll attempt ${attempt}/${SCREEN_RECORDING_POLL_ATTEMPTS}`);
      if (await probeScreenCaptureAccess()) return true;
    }
  }
  if (await probeScreenCaptureAccess()) return true;
  console.info(`${CAPTURE_LOG} ensureScreenRecordingAccess: denied`);
  if (openSettingsIfDenied) await openSettingsQuietly(openScreenRecordingSettings);
  return false;
}

export interface EnsureMicrophoneOptions extends EnsureOptions {
  deviceId?: string | null;
  deviceName?: string | null;
  /** Open the microphone to be sure (default), rather than trust the permission status. */
  verifyStream?: boolean;
}

export async function ensureMicrophoneAccess({
  deviceId,
  deviceName,
  openSettingsIfDenied = false,
  verifyStream = true,
}: EnsureMicrophoneOptions = {}): Promise<boolean> {
  const platform = getPlatform();
  if (await checkMicrophonePermissionStatus(platform)) {
    if (!verifyStream || (await probeMicrophoneAccess(deviceId, deviceName))) return true;
  }
  // macOS would ask its permission plugin here and poll the status
  // (MICROPHONE_POLL_ATTEMPTS × MICROPHONE_POLL_MS); this program has none.
  const granted = verifyStream
    ? await probeMicrophoneAccess(deviceId, deviceName)
    : await checkMicrophonePermissionStatus(platform);
  if (granted) return true;
  if (openSettingsIfDenied) await openSettingsQuietly(openMicrophonePrivacySettings);
  return false;
}

export interface EnsurePermissionOptions extends EnsureOptions {
  deviceId?: string | null;
  deviceName?: string | null;
}

/**
 * Waits up to about 19 s for a permission the user may be granting, then
 * tries the kind's own road (which may open its settings when asked).
 */
export async function ensurePermission(
  kind: PermissionKind,
  { openSettingsIfDenied = false, deviceId, deviceName }: EnsurePermissionOptions = {},
): Promise<boolean> {
  if (await checkPermissionStatus(kind)) return true;
  for (let attempt = 1; attempt <= PERMISSION_POLL_ATTEMPTS; attempt++) {
    if (await checkPermissionStatus(kind)) return true;
    if (attempt < PERMISSION_POLL_ATTEMPTS) await wait(PERMISSION_POLL_MS);
  }
  if (kind === 'screen_capture') return ensureScreenRecordingAccess({ openSettingsIfDenied });
  if (kind === 'microphone') return ensureMicrophoneAccess({ deviceId, deviceName, openSettingsIfDenied });
  if (openSettingsIfDenied) await openSettingsQuietly(() => openPermissionSettings(kind));
  return checkPermissionStatus(kind);
}

// ---- Interview readiness ----------------------------------------------------------------------

export function getInterviewRequiredPermissionKinds(platform: Platform = getPlatform()): readonly PermissionKind[] {
  return INTERVIEW_REQUIRED[platform];
}

export function getInterviewOptionalPermissionKinds(platform: Platform = getPlatform()): readonly PermissionKind[] {
  return INTERVIEW_OPTIONAL[platform];
}

/** Whether the permissions an interview needs on the platform are all in the record. */
export function interviewPermissionsReady(
  platform: Platform = getPlatform(),
  permissions?: PermissionRecord | null,
): boolean {
  const required = getInterviewRequiredPermissionKinds(platform);
  if (required.length === 0) return true;
  return permissions != null && required.every((kind) => permissions[kind] === true);
}

/**
 * Tests the kinds an interview needs or may use on the platform, in
 * parallel; the kinds not tested stay false.
 */
export async function checkInterviewPermissions(platform: Platform = getPlatform()): Promise<PermissionRecord> {
  const record: PermissionRecord = { screen_capture: false, system_audio: false, microphone: false };
  const kinds = [...getInterviewRequiredPermissionKinds(platform), ...getInterviewOptionalPermissionKinds(platform)];
  const results = await Promise.all(kinds.map((kind) => checkPermissionStatus(kind, platform)));
  kinds.forEach((kind, i) => (record[kind] = results[i] === true));
  return record;
}

export const checkAllRequiredPermissions = checkInterviewPermissions;
