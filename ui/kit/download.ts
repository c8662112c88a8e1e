/**
 * Files a page hands to the user (a conversation export, a code block, a
 * table, a diagram). The shell saves the download in the user's download
 * folder and tells this window how it went (`download-finished` or
 * `download-failed`, matched by the blob address), so a page only shows
 * success for a file that exists.
 */
import { insideShell, listen, type DownloadFailed, type DownloadFinished, type UnlistenFn } from '../bridge';

/** How long to wait for the shell's answer before calling the download failed. */
export const DOWNLOAD_TIMEOUT_MS = 30_000;

export interface SavedFile {
  /** The file name it was saved under. */
  name: string;
  /** Where it was saved; empty outside the program, where the browser keeps it. */
  path: string;
}

function clickDownloadLink(url: string, fileName: string): void {
  const anchor = document.createElement('a');
  anchor.href = url;
  anchor.download = fileName;
  anchor.rel = 'noopener';
  document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
}

/**
 * Offers `content` as a download named `fileName`. Resolves once the file is
 * saved; rejects with the shell's error text (a string) when it is not, or
 * when no answer comes within `DOWNLOAD_TIMEOUT_MS`.
 */
export async function saveFile(fileName: string, content: string | Blob, type = 'text/plain'): Promise<SavedFile> {
  const blob = typeof content === 'string' ? new Blob([content], { type }) : content;
  const url = URL.createObjectURL(blob);
  if (!insideShell()) {
    // A plain browser (the development server) saves it itself and says nothing.
    clickDownloadLink(url, fileName);
    setTimeout(() => URL.revokeObjectURL(url), 0);
    return { name: fileName, path: '' };
  }
  const unlisteners: UnlistenFn[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const outcome = new Promise<SavedFile>((resolve, reject) => {
      timer = setTimeout(() => reject(`The download of ${fileName} did not finish`), DOWNLOAD_TIMEOUT_MS);
      // Listening starts before the click, so the answer cannot be missed.
      void listen<DownloadFinished>('download-finished', ({ payload }) => {
        if (payload?.url === url) resolve({ name: payload.name, path: payload.path });
      }).then((u) => unlisteners.push(u));
      void listen<DownloadFailed>('download-failed', ({ payload }) => {
        if (payload?.url === url) reject(payload.error);
      }).then((u) => unlisteners.push(u));
    });
    clickDownloadLink(url, fileName);
    return await outcome;
  } finally {
    clearTimeout(timer);
    for (const unlisten of unlisteners) unlisten();
    // The shell reads the blob while saving it: only now may it go.
    URL.revokeObjectURL(url);
  }
}
