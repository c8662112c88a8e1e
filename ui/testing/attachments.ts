/**
 * Attachment fixtures for the chat's and the overlay's front-end tests: files
 * as the attachment hooks hold them, files as a file input gives them, and
 * the file picker's clicks (the test DOM opens no file dialog).
 */
import { beforeEach, vi } from 'vitest';
import type { AttachedFile } from '../overlay/completion/attachments';

/** Attached file `n`: an image unless `type` says otherwise. */
export function attachedFile(n: number, type = 'image/png', size = 1024): AttachedFile {
  return { id: String(1000 + n), name: `file-${n}.${type.startsWith('image') ? 'png' : 'md'}`, type, base64: 'QUJD', size };
}

export function attachedFiles(count: number, type = 'image/png', size = 1024): AttachedFile[] {
  return Array.from({ length: count }, (_, i) => attachedFile(i, type, size));
}

/** `count` images as picked in a file input. */
export function pickedImages(count: number): File[] {
  return Array.from({ length: count }, (_, i) => new File(['i'], `${i}.png`, { type: 'image/png' }));
}

/**
 * Counts, from each test's start, the clicks that would open the file
 * picker; call at the top of a test file (vi.restoreAllMocks ends the count).
 */
export function countPickerClicks(): { readonly count: number } {
  const clicks = { count: 0 };
  beforeEach(() => {
    clicks.count = 0;
    vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(function (this: HTMLInputElement) {
      if (this.type === 'file') clicks.count += 1;
    });
  });
  return clicks;
}
