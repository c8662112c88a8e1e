/**
 * What the overlay tells the user when its screenshot failed: a missing
 * permission, a stale build of the program, no window to capture, or a plain
 * failure. The capture probe and the back end's diagnostics decide between
 * them.
 */
import { getScreenCaptureDebugInfo, probeScreenCaptureAccess, type ScreenCaptureDebugInfo } from '../bridge';
import { CAPTURE_FAILED_MESSAGE } from '../chat/capture';
import { SCREEN_RECORDING_PERMISSION_MESSAGE } from '../permissions/checks';
import { NO_WINDOWS_PATTERNS } from './screenshotFlow';

export const BUILD_FOLDER_MESSAGE =
  "You're running Halvore from the build folder, not /Applications. Drag Halvore from the DMG into Applications, open that copy, grant Screen Recording when prompted, then try Screenshot again.";
export const STALE_PERMISSION_MESSAGE =
  'Screen Recording permission is stale for this build. Install the app in /Applications, toggle Halvore OFF/ON in Screen Recording, then reopen.';
export const NO_WINDOW_MESSAGE =
  'Halvore could not find a capturable app window. Bring Chrome/Cursor to front (not Finder/Desktop), then press Screenshot again.';

const PERMISSION_PATTERNS = [
  'permission is not active',
  'Screen Recording may not be working',
  'No capturable windows found. Screen Recording',
];
const BUILD_FOLDER = '/target/release/bundle/';
const MOUNTED_IMAGE = '/Volumes/';

export interface CaptureFailure {
  permissionBlocked: boolean;
  error: string;
}

/**
 * Classifies a failed capture from its text, the probe's answer (true when
 * the probe itself failed) and the diagnostics (null when unavailable). The
 * no-window test uses the back end's own words for it.
 */
export function classifyCaptureFailure(
  message: string,
  probeGranted: boolean,
  debug: Pick<ScreenCaptureDebugInfo, 'monitor_capture_ok' | 'cgpreflight' | 'executable_path'> | null,
): CaptureFailure {
  const permission = !probeGranted || PERMISSION_PATTERNS.some((p) => message.includes(p));
  const noWindow = NO_WINDOWS_PATTERNS.some((p) => message.includes(p));
  const path = typeof debug?.executable_path === 'string' ? debug.executable_path : '';
  const stale =
    noWindow &&
    probeGranted &&
    debug?.monitor_capture_ok === true &&
    debug.cgpreflight === false &&
    (path.includes(BUILD_FOLDER) || path.includes(MOUNTED_IMAGE));
  let error = CAPTURE_FAILED_MESSAGE;
  if (permission) error = SCREEN_RECORDING_PERMISSION_MESSAGE;
  else if (stale) error = path.includes(BUILD_FOLDER) ? BUILD_FOLDER_MESSAGE : STALE_PERMISSION_MESSAGE;
  else if (noWindow) error = NO_WINDOW_MESSAGE;
  return { permissionBlocked: permission, error };
}

function messageOf(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

/** Asks the probe and the diagnostics, then classifies the failure. */
export async function describeCaptureFailure(failure: unknown): Promise<CaptureFailure> {
  const probeGranted = await probeScreenCaptureAccess().then(
    (granted) => granted !== false,
    () => true,
  );
  const debug = await getScreenCaptureDebugInfo().catch(() => null);
  return classifyCaptureFailure(messageOf(failure), probeGranted, debug);
}
