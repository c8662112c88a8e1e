import { Paperclip } from 'lucide-react';
import { useRef, type ChangeEvent, type RefObject } from 'react';
import type { AttachedFile } from './attachments';
import { OverlayActionButton } from './OverlayActionButton';

/** What the overlay's file picker offers: images and plain or markdown text. */
export const OVERLAY_FILE_ACCEPT = 'image/*,.txt,.md,text/plain,text/markdown';

export interface FilesProps {
  attachedFiles: readonly AttachedFile[];
  handleFileSelect: (event: ChangeEvent<HTMLInputElement>) => void | Promise<void>;
  isLoading: boolean;
  isFilesPopoverOpen: boolean;
  setIsFilesPopoverOpen: (open: boolean) => void;
  supportsImages: boolean;
}

/** The hidden system file picker of the overlay; `open` shows it. */
export function OverlayFilePicker({
  handleFileSelect,
  inputRef,
}: {
  handleFileSelect: FilesProps['handleFileSelect'];
  inputRef: RefObject<HTMLInputElement | null>;
}) {
  return (
    <input
      ref={inputRef}
      type="file"
      multiple
      accept={OVERLAY_FILE_ACCEPT}
      hidden
      data-slot="overlay-file-picker"
      onChange={(event) => void handleFileSelect(event)}
    />
  );
}

/** The attach action: the picker while nothing is attached, else the attached-files panel. */
export function Files({
  attachedFiles,
  handleFileSelect,
  isLoading,
  isFilesPopoverOpen,
  setIsFilesPopoverOpen,
  supportsImages,
}: FilesProps) {
  const picker = useRef<HTMLInputElement>(null);
  const count = attachedFiles.length;

  return (
    <span className="hv-overlay-files">
      <OverlayActionButton
        icon={<Paperclip />}
        label="Attach"
        title={
          supportsImages ? 'Attach images or files' : 'Attach images (AI may not analyze them with your current provider)'
        }
        active={count > 0 || isFilesPopoverOpen}
        disabled={isLoading}
        onClick={() => {
          if (count === 0) picker.current?.click();
          else setIsFilesPopoverOpen(!isFilesPopoverOpen);
        }}
      >
        {count > 0 && (
          <span className="hv-overlay-files__badge" data-slot="overlay-files-badge">
            {count}
          </span>
        )}
      </OverlayActionButton>
      <OverlayFilePicker handleFileSelect={handleFileSelect} inputRef={picker} />
    </span>
  );
}
