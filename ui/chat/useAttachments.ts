import { useCallback, useMemo, type ChangeEvent, type ClipboardEvent } from 'react';
import {
  attachmentTime,
  fileAttachment,
  filesWithinLimit,
  pastedImageFiles,
  readFileAsBase64,
  type AttachedFile,
} from './attachments';
import type { StateRecord } from './stateRecord';

export interface AttachmentFields {
  attachedFiles: AttachedFile[];
  isFilesPopoverOpen: boolean;
}

export interface AttachmentOperations {
  /** Reads a file and attaches it; a failure is only logged. */
  addFile: (file: File) => Promise<void>;
  removeFile: (id: string) => void;
  clearFiles: () => void;
  /** Removes every attachment and closes the attached-files panel. */
  onRemoveAllFiles: () => void;
  /** Attaches the picker's files that the field takes, then empties the picker so the same file can be chosen again. */
  handleFileSelect: (event: ChangeEvent<HTMLInputElement>) => void;
  /** Attaches pasted images instead of pasting; a paste without images goes on as usual. */
  handlePaste: (event: ClipboardEvent<HTMLElement>) => void;
  /** Replaces the attachments; the attached-files panel closes when none are left. */
  changeAttachments: (change: (files: AttachedFile[]) => AttachedFile[]) => void;
}

/** The attachment operations of a question field whose state record holds its attachments. */
export function useAttachmentOperations<T extends AttachmentFields>(
  record: Pick<StateRecord<T>, 'current' | 'update'>,
  accept: (file: File) => boolean,
): AttachmentOperations {
  const { current, update } = record;

  const changeAttachments = useCallback(
    (change: (files: AttachedFile[]) => AttachedFile[]) => {
      update((state) => {
        const files = change(state.attachedFiles);
        const fields: Partial<AttachmentFields> =
          files.length === 0 ? { attachedFiles: files, isFilesPopoverOpen: false } : { attachedFiles: files };
        return fields as Partial<T>;
      });
    },
    [update],
  );

  const addFile = useCallback(
    async (file: File) => {
      try {
        const base64 = await readFileAsBase64(file);
        const readAt = Date.now();
        changeAttachments((files) => [...files, fileAttachment(file, base64, attachmentTime(files, readAt))]);
      } catch (error) {
        console.error('Failed to process file:', error);
      }
    },
    [changeAttachments],
  );

  return useMemo(
    () => ({
      addFile,
      changeAttachments,
      removeFile: (id: string) => changeAttachments((files) => files.filter((f) => f.id !== id)),
      clearFiles: () => changeAttachments(() => []),
      onRemoveAllFiles: () => changeAttachments(() => []),
      handleFileSelect: (event: ChangeEvent<HTMLInputElement>) => {
        const input = event.target;
        const chosen = filesWithinLimit(Array.from(input.files ?? []), current().attachedFiles.length, accept);
        for (const file of chosen) void addFile(file);
        input.value = '';
      },
      handlePaste: (event: ClipboardEvent<HTMLElement>) => {
        const images = pastedImageFiles(event.clipboardData?.items, current().attachedFiles.length);
        if (images === null) return;
        event.preventDefault();
        for (const file of images) void addFile(file);
      },
    }),
    [accept, addFile, changeAttachments, current],
  );
}
