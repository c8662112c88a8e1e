/**
 * The shell's updater, as the update button uses it: the check, and the
 * download and installation whose progress arrives on a channel of its own.
 */
import { listen, updaterCheck, updaterDownloadAndInstall, type UpdateMetadata } from '../bridge';
import type { DownloadEvent } from './state';

/** The event that carries every download's progress; each message names its channel. */
export const UPDATER_PROGRESS_EVENT = 'updater-download-progress';

interface ProgressMessage {
  channel: string;
  event: DownloadEvent['event'];
  data: unknown;
}

/** The newer version, or null when the running one is the newest. */
export function checkForUpdate(): Promise<UpdateMetadata | null> {
  return updaterCheck();
}

let channels = 0;

/**
 * Downloads and installs `update`, handing each progress message to
 * `onEvent`; resolves once it is installed, rejects with the shell's text on
 * any failure (download, signature, installation).
 */
export async function downloadAndInstall(update: UpdateMetadata, onEvent: (message: DownloadEvent) => void): Promise<void> {
  channels += 1;
  const channel = `update-${channels}-${Date.now().toString(36)}`;
  const unlisten = await listen<ProgressMessage>(UPDATER_PROGRESS_EVENT, ({ payload }) => {
    if (payload?.channel !== channel) return;
    onEvent({ event: payload.event, data: payload.data } as DownloadEvent);
  });
  try {
    await updaterDownloadAndInstall({ rid: update.rid, onEvent: channel });
  } finally {
    unlisten();
  }
}
