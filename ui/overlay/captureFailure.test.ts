import { describe, expect, it } from 'vitest';
import { SCREEN_RECORDING_PERMISSION_MESSAGE } from '../permissions/checks';
import {
  BUILD_FOLDER_MESSAGE,
  classifyCaptureFailure,
  NO_WINDOW_MESSAGE,
  STALE_PERMISSION_MESSAGE,
} from './captureFailure';

// The back end's words when no window could be captured.
const NO_WINDOWS =
  'Could not capture an app window. Click the app with your interview question (Chrome, VS Code, etc.), then press Screenshot. (No capturable windows found)';
const GENERIC = 'Failed to capture screenshot. Please try again.';

const debug = (path: string, monitorOk = true, preflight = false) => ({
  executable_path: path,
  monitor_capture_ok: monitorOk,
  cgpreflight: preflight,
});

describe('capture failure texts', () => {
  it.each<[string, string, boolean, ReturnType<typeof debug> | null, boolean, string]>([
    ['the probe says no', 'Failed to list windows: x', false, null, true, SCREEN_RECORDING_PERMISSION_MESSAGE],
    ['a permission text', 'Screen Recording may not be working', true, null, true, SCREEN_RECORDING_PERMISSION_MESSAGE],
    ['no window, as the back end says it', NO_WINDOWS, true, debug('/usr/bin/halvore'), false, NO_WINDOW_MESSAGE],
    ['zero windows listed', 'window enumeration is returning zero windows', true, null, false, NO_WINDOW_MESSAGE],
    ['run from the build folder', NO_WINDOWS, true, debug('/x/target/release/bundle/halvore'), false, BUILD_FOLDER_MESSAGE],
    ['run from a mounted image', NO_WINDOWS, true, debug('/Volumes/Halvore/halvore'), false, STALE_PERMISSION_MESSAGE],
    ['not stale when the monitor capture failed', NO_WINDOWS, true, debug('/Volumes/h', false), false, NO_WINDOW_MESSAGE],
    ['not stale when preflight passes', NO_WINDOWS, true, debug('/Volumes/h', true, true), false, NO_WINDOW_MESSAGE],
    ['anything else', 'Failed to capture window: gone', true, null, false, GENERIC],
  ])('%s', (_, message, probe, info, blocked, text) => {
    expect(classifyCaptureFailure(message, probe, info)).toEqual({ permissionBlocked: blocked, error: text });
  });
});
