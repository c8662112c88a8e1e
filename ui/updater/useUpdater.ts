import { useCallback, useEffect, useReducer } from 'react';
import { processRestart } from '../bridge';
import { useWindowResize } from '../overlay/sizing';
import { INITIAL_UPDATER_STATE, updaterReducer, type UpdaterState } from './state';
import { checkForUpdate, downloadAndInstall } from './updates';

/** How long "Ready - Restarting..." shows before the restart is asked for. */
export const RESTART_DELAY_MS = 2000;

export interface Updater {
  state: UpdaterState;
  /** The popover's main button: download and install the found update. */
  install: () => Promise<void>;
  toggle: () => void;
  requestClose: () => void;
}

/**
 * Checks for an update once per mount, then downloads, installs and restarts
 * on request. The window is sized for the popover at mount and whenever it
 * opens or closes.
 */
export function useUpdater(): Updater {
  const [state, dispatch] = useReducer(updaterReducer, INITIAL_UPDATER_STATE);
  const { resizeWindow } = useWindowResize();
  const { update, open } = state;

  useEffect(() => {
    let mounted = true;
    dispatch({ type: 'checkStarted' });
    checkForUpdate().then(
      (found) => {
        if (mounted) dispatch(found ? { type: 'checkFound', update: found } : { type: 'checkNone' });
      },
      (error: unknown) => {
        console.error('Failed to check for updates:', error);
        if (mounted) dispatch({ type: 'checkFailed' });
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  useEffect(() => {
    void resizeWindow(open);
  }, [open, resizeWindow]);

  const install = useCallback(async () => {
    if (update === null) return;
    dispatch({ type: 'downloadStarted' });
    try {
      await downloadAndInstall(update, (message) => dispatch({ type: 'downloadEvent', message }));
    } catch (error) {
      console.error('Failed to download/install update:', error);
      dispatch({ type: 'installFailed' });
      return;
    }
    dispatch({ type: 'installed' });
    // A refused restart leaves "Ready - Restarting..." showing; the new
    // version then runs from the next start.
    setTimeout(() => {
      processRestart().catch((error: unknown) => console.error('Failed to restart:', error));
    }, RESTART_DELAY_MS);
  }, [update]);

  const toggle = useCallback(() => dispatch({ type: 'toggle' }), []);
  const requestClose = useCallback(() => dispatch({ type: 'requestClose' }), []);
  return { state, install, toggle, requestClose };
}
