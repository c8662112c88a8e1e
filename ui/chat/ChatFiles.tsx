import { Paperclip, Trash2, X } from 'lucide-react';
import { useRef, type ChangeEvent } from 'react';
import { Button, Popover, PopoverAnchor, PopoverContent, PopoverTrigger } from '../kit';
import {
  addMoreLabel,
  attachmentDataUrl,
  formatFileSizeMb,
  MAX_FILES,
  type AttachedFile,
} from '../overlay/completion/attachments';
import './chat.css';

export interface ChatFilesProps {
  attachedFiles: readonly AttachedFile[];
  handleFileSelect: (event: ChangeEvent<HTMLInputElement>) => void | Promise<void>;
  removeFile: (id: string) => void;
  onRemoveAllFiles: () => void | Promise<void>;
  isLoading: boolean;
  isFilesPopoverOpen: boolean;
  setIsFilesPopoverOpen: (open: boolean) => void;
  disabled?: boolean;
  /** Whether the chosen AI provider takes images. */
  supportsImages: boolean;
}

/** Image attachments of the conversation view: the picker, then a popover of the attached images. */
export function ChatFiles({
  attachedFiles,
  handleFileSelect,
  removeFile,
  onRemoveAllFiles,
  isLoading,
  isFilesPopoverOpen,
  setIsFilesPopoverOpen,
  disabled = false,
  supportsImages,
}: ChatFilesProps) {
  const picker = useRef<HTMLInputElement>(null);
  const count = attachedFiles.length;
  const full = count >= MAX_FILES;

  return (
    <Popover open={isFilesPopoverOpen && count > 0} onOpenChange={setIsFilesPopoverOpen}>
      <PopoverAnchor asChild>
        <span className="hv-chat-files">
          <PopoverTrigger asChild>
            <Button
              variant="outline"
              size="icon"
              className="hv-chat-button"
              title={supportsImages ? 'Attach images' : 'Image upload not supported by current AI provider'}
              aria-label="Attach images"
              disabled={isLoading || disabled}
              onClick={(event) => {
                // With nothing attached the picker opens instead of the popover.
                if (count > 0) return;
                event.preventDefault();
                picker.current?.click();
              }}
            >
              <Paperclip />
            </Button>
          </PopoverTrigger>
          {count > 0 && (
            <span className="hv-chat-files__badge" data-slot="chat-files-badge">
              {count}
            </span>
          )}
          <input
            ref={picker}
            type="file"
            multiple
            accept="image/*"
            hidden
            onChange={(event) => void handleFileSelect(event)}
          />
        </span>
      </PopoverAnchor>
      <PopoverContent side="top" align="start" sideOffset={8} className="hv-chat-files__popover">
        <header className="hv-chat-files__header">
          <span>{`Attached Images (${count}/${MAX_FILES})`}</span>
          <button
            type="button"
            className="hv-chat-files__icon"
            title="Close"
            aria-label="Close"
            onClick={() => setIsFilesPopoverOpen(false)}
          >
            <X />
          </button>
        </header>
        <ul className="hv-chat-files__list" data-columns={count > 2 ? 2 : 1}>
          {attachedFiles.map((file) => (
            <li key={file.id} className="hv-chat-files__card">
              <img className="hv-chat-files__preview" src={attachmentDataUrl(file)} alt={file.name} />
              <span className="hv-chat-files__name">{file.name}</span>
              <span className="hv-chat-files__size">{formatFileSizeMb(file.size)}</span>
              <button
                type="button"
                className="hv-attachment-remove"
                title="Remove image"
                aria-label="Remove image"
                onClick={() => removeFile(file.id)}
              >
                <X />
              </button>
            </li>
          ))}
        </ul>
        <footer className="hv-chat-files__footer">
          <Button variant="outline" size="sm" disabled={full || isLoading} onClick={() => picker.current?.click()}>
            {addMoreLabel(count)}
          </Button>
          <Button variant="outline" size="sm" onClick={() => void onRemoveAllFiles()}>
            <Trash2 />
            Remove All
          </Button>
        </footer>
      </PopoverContent>
    </Popover>
  );
}
