/** The files attached to a question, as the overlay and the conversation view hold them. */

import { MAX_FILES, type AttachedFile } from '../../chat/attachments';

export { MAX_FILES, type AttachedFile } from '../../chat/attachments';

export function isImageAttachment(file: Pick<AttachedFile, 'type'>): boolean {
  return file.type.startsWith('image/');
}

/** The attachment as an address an image element can show. */
export function attachmentDataUrl(file: Pick<AttachedFile, 'type' | 'base64'>): string {
  return `data:${file.type};base64,${file.base64}`;
}

/** "1.50 MB": bytes ÷ 1024 ÷ 1024 with two decimals. */
export function formatFileSizeMb(bytes: number): string {
  return `${(bytes / 1024 / 1024).toFixed(2)} MB`;
}

/** The footer's add button: the limit is named once it is reached. */
export function addMoreLabel(count: number): string {
  return count >= MAX_FILES ? `Add More (${MAX_FILES} max)` : 'Add More';
}
