/** The files attached to a question, as the overlay and the conversation view hold them. */

/** Most attachments of one question. */
export const MAX_FILES = 6;

export interface AttachedFile {
  /** The epoch milliseconds at which the file was read, as text. */
  id: string;
  name: string;
  /** The media type ("image/png" for screenshots). */
  type: string;
  /** The content in standard base64, without a data-URL prefix. */
  base64: string;
  /** In bytes. */
  size: number;
}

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
