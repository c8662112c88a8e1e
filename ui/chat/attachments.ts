/**
 * Files attached to a typed question, and how they become the question sent
 * to the AI: images travel as images, text files as blocks of text after the
 * question. Shared by the overlay's question field and the conversation
 * view's compose field.
 */

export interface AttachedFile {
  /** The epoch milliseconds at which the file was read, as text. */
  id: string;
  name: string;
  /** The media type. */
  type: string;
  /** Standard base64, without a data-URL prefix. */
  base64: string;
  /** Bytes; for a screenshot, the length of its base64 text. */
  size: number;
}

/** Most attachments of one question. */
export const MAX_FILES = 6;

/** A submit less than this after the previous accepted one is ignored. */
export const CHAT_SUBMIT_DEBOUNCE_MS = 600;

/** The answer of a question-and-answer pair is stamped this many milliseconds after its question. */
export const MESSAGE_ID_OFFSET = 1;

export const TOO_MANY_FILES_MESSAGE = `You can only upload ${MAX_FILES} files`;

const ATTACHED_FILES_HEADING = '[Attached files]';

export function isImageType(type: string): boolean {
  return type.startsWith('image/');
}

/** A plain-text or markdown attachment, known by its type or its name. */
export function isTextAttachment(file: Pick<AttachedFile, 'type' | 'name'>): boolean {
  return file.type === 'text/plain' || file.type === 'text/markdown' || /\.(txt|md)$/i.test(file.name);
}

/** What the overlay's file picker takes: images, and plain-text or markdown files. */
export function isPickableQuestionFile(file: Pick<File, 'type' | 'name'>): boolean {
  return isImageType(file.type) || file.type === 'text/plain' || /\.(txt|md)$/i.test(file.name);
}

/** The text of a base64 attachment, read as UTF-8 (bad sequences replaced); empty when it does not decode. */
export function decodeAttachedTextBase64(base64: string): string {
  try {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder('utf-8').decode(bytes);
  } catch {
    return '';
  }
}

export interface ComposedQuestion {
  /** The question as the AI receives it, attached text included. */
  userMessage: string;
  /** The attached images' base64, in order. */
  imagesBase64: string[];
}

/**
 * The question and images for a typed text and its attachments. Each text
 * attachment with content becomes a block "--- name ---" and its text, after
 * the line "[Attached files]"; other kinds of file are left out.
 */
export function buildUserMessageWithAttachments(text: string, files: readonly AttachedFile[]): ComposedQuestion {
  const imagesBase64: string[] = [];
  const blocks: string[] = [];
  for (const file of files) {
    if (isImageType(file.type)) {
      imagesBase64.push(file.base64);
    } else if (isTextAttachment(file)) {
      const content = decodeAttachedTextBase64(file.base64).trim();
      if (content !== '') blocks.push(`--- ${file.name} ---\n${content}`);
    }
  }
  const question = text.trim();
  if (blocks.length === 0) return { userMessage: question, imagesBase64 };
  const attached = `${ATTACHED_FILES_HEADING}\n${blocks.join('\n\n')}`;
  return { userMessage: question === '' ? attached : `${question}\n\n${attached}`, imagesBase64 };
}

/**
 * The stamp for a file attached at `now`: the time itself, or the next
 * millisecond not yet taken in `files`. Files read in the same millisecond
 * (ten chosen at once) would otherwise share an id, and removing one would
 * remove them all.
 */
export function attachmentTime(files: readonly AttachedFile[], now: number = Date.now()): number {
  const taken = new Set(files.map((f) => f.id));
  let time = now;
  while (taken.has(String(time))) time += 1;
  return time;
}

/** The attachment record of a file read at `time`. */
export function fileAttachment(file: Pick<File, 'name' | 'type' | 'size'>, base64: string, time: number): AttachedFile {
  return { id: String(time), name: file.name, type: file.type, base64, size: file.size };
}

/** The attachment record of a screenshot taken at `time`. */
export function screenshotAttachment(image: string, time: number): AttachedFile {
  return { id: String(time), name: `screenshot_${time}.png`, type: 'image/png', base64: image, size: image.length };
}

/** The file's content as base64: the text of its data URL after the first comma. */
export function readFileAsBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : '';
      const comma = url.indexOf(',');
      resolve(comma === -1 ? '' : url.slice(comma + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('The file could not be read'));
    reader.readAsDataURL(file);
  });
}

/** The chosen files that `accept` takes, in order, while the attachments stay within `MAX_FILES`. */
export function filesWithinLimit(files: Iterable<File>, attachedCount: number, accept: (file: File) => boolean): File[] {
  const taken: File[] = [];
  for (const file of files) {
    if (attachedCount + taken.length >= MAX_FILES) break;
    if (accept(file)) taken.push(file);
  }
  return taken;
}

/**
 * The pasted images to attach while the attachments stay below `MAX_FILES`;
 * null when the clipboard holds no image, and the paste goes on as usual.
 */
export function pastedImageFiles(items: DataTransferItemList | null | undefined, attachedCount: number): File[] | null {
  const images = Array.from(items ?? []).filter((item) => isImageType(item.type));
  if (images.length === 0) return null;
  const files: File[] = [];
  for (const item of images) {
    if (attachedCount + files.length >= MAX_FILES) break;
    const file = item.getAsFile();
    if (file !== null) files.push(file);
  }
  return files;
}
