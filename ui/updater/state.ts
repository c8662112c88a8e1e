/**
 * The update button's state: what the check found, the download's progress
 * and whether the popover is open. A pure reducer, so every transition can be
 * followed without the shell.
 */
import type { UpdateMetadata } from '../bridge';

export type UpdaterStatus =
  'uptodate' | 'checking' | 'available' | 'downloading' | 'installing' | 'ready' | 'error' | 'failed';

export interface UpdateProgress {
  /** Bytes received so far. */
  downloaded: number;
  /** Bytes announced by the server; 0 when none were. */
  contentLength: number;
  /** Whole percent; 0 while the length is unknown, above 100 when more arrives than announced. */
  percentage: number;
}

export interface UpdaterState {
  status: UpdaterStatus;
  update: UpdateMetadata | null;
  progress: UpdateProgress;
  open: boolean;
}

/** One message on a download's progress channel, in this order: Started, any Progress, Finished. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export type UpdaterAction =
  | { type: 'checkStarted' }
  | { type: 'checkFound'; update: UpdateMetadata }
  | { type: 'checkNone' }
  | { type: 'checkFailed' }
  | { type: 'downloadStarted' }
  | { type: 'downloadEvent'; message: DownloadEvent }
  | { type: 'installed' }
  | { type: 'installFailed' }
  /** The update button: opens or closes in every status. */
  | { type: 'toggle' }
  /** A click outside or Escape. */
  | { type: 'requestClose' };

const NO_PROGRESS: UpdateProgress = { downloaded: 0, contentLength: 0, percentage: 0 };

export const INITIAL_UPDATER_STATE: UpdaterState = {
  status: 'uptodate',
  update: null,
  progress: NO_PROGRESS,
  open: false,
};

/** While these run, only the button itself closes the popover. */
const HOLDS_POPOVER: readonly UpdaterStatus[] = ['downloading', 'installing', 'ready'];

function percentage(downloaded: number, contentLength: number): number {
  return contentLength > 0 ? Math.round((downloaded / contentLength) * 100) : 0;
}

function onDownloadEvent(state: UpdaterState, message: DownloadEvent): UpdaterState {
  const { progress } = state;
  switch (message.event) {
    case 'Started':
      return { ...state, progress: { ...progress, contentLength: message.data.contentLength ?? 0 } };
    case 'Progress': {
      const downloaded = progress.downloaded + message.data.chunkLength;
      return {
        ...state,
        progress: { ...progress, downloaded, percentage: percentage(downloaded, progress.contentLength) },
      };
    }
    case 'Finished':
      return { ...state, status: 'installing' };
  }
}

export function updaterReducer(state: UpdaterState, action: UpdaterAction): UpdaterState {
  switch (action.type) {
    case 'checkStarted':
      return { ...state, status: 'checking' };
    case 'checkFound':
      return { ...state, status: 'available', update: action.update };
    case 'checkNone':
      return { ...state, status: 'uptodate' };
    case 'checkFailed':
      return { ...state, status: 'error', open: false };
    case 'downloadStarted':
      if (state.update === null) return state;
      return { ...state, status: 'downloading', progress: NO_PROGRESS };
    case 'downloadEvent':
      return onDownloadEvent(state, action.message);
    case 'installed':
      return { ...state, status: 'ready' };
    case 'installFailed':
      return { ...state, status: 'failed', open: true };
    case 'toggle':
      return { ...state, open: !state.open };
    case 'requestClose':
      return HOLDS_POPOVER.includes(state.status) ? state : { ...state, open: false };
  }
}
