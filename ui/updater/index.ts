export { DOWNLOAD_URL, Updater } from './Updater';
export { INITIAL_UPDATER_STATE, updaterReducer } from './state';
export type { DownloadEvent, UpdateProgress, UpdaterAction, UpdaterState, UpdaterStatus } from './state';
export { RESTART_DELAY_MS, useUpdater } from './useUpdater';
