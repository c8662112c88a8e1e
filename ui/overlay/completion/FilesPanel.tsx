import { Trash2, X } from 'lucide-react';
import { useRef, type ChangeEvent } from 'react';
import { Button } from '../../kit';
import {
  addMoreLabel,
  attachmentDataUrl,
  formatFileSizeMb,
  isImageAttachment,
  MAX_FILES,
  type AttachedFile,
} from './attachments';
import { OverlayFilePicker } from './Files';
import { InlinePanel, PanelHeader } from './InlinePanel';

export interface FilesPanelProps {
  attachedFiles: readonly AttachedFile[];
  removeFile: (id: string) => void;
  onRemoveAllFiles: () => void | Promise<void>;
  isLoading: boolean;
  setIsFilesPopoverOpen: (open: boolean) => void;
  handleFileSelect: (event: ChangeEvent<HTMLInputElement>) => void | Promise<void>;
  expandedHeight: number;
}

/** The attached files under the bar: previews, sizes, and removing or adding files. */
export function FilesPanel({
  attachedFiles,
  removeFile,
  onRemoveAllFiles,
  isLoading,
  setIsFilesPopoverOpen,
  handleFileSelect,
  expandedHeight,
}: FilesPanelProps) {
  const picker = useRef<HTMLInputElement>(null);
  const count = attachedFiles.length;
  const full = count >= MAX_FILES;

  return (
    <InlinePanel slot="overlay-files-panel" expandedHeight={expandedHeight}>
      <PanelHeader title={`Attached Files (${count}/${MAX_FILES})`}>
        <button
          type="button"
          className="hv-overlay-popover__icon-btn"
          title="Close"
          aria-label="Close"
          onClick={() => setIsFilesPopoverOpen(false)}
        >
          <X />
        </button>
      </PanelHeader>
      <div className="hv-overlay__inline-panel__scroll">
        <ul className="hv-completion-files" data-columns={count > 2 ? 2 : 1}>
          {attachedFiles.map((file) => (
            <li key={file.id} className="hv-completion-files__card">
              <div className="hv-completion-files__preview">
                {isImageAttachment(file) ? (
                  <img src={attachmentDataUrl(file)} alt={file.name} />
                ) : (
                  <span className="hv-completion-files__name">{file.name}</span>
                )}
              </div>
              <div className="hv-completion-files__caption">
                <span className="hv-completion-files__caption-name">{file.name}</span>
                <span className="hv-completion-files__size">{formatFileSizeMb(file.size)}</span>
              </div>
              <button
                type="button"
                className="hv-attachment-remove"
                title="Remove file"
                aria-label="Remove file"
                onClick={() => removeFile(file.id)}
              >
                <X />
              </button>
            </li>
          ))}
        </ul>
      </div>
      <footer className="hv-overlay-popover__footer hv-completion-files__footer">
        <Button variant="outline" size="sm" disabled={full || isLoading} onClick={() => picker.current?.click()}>
          {addMoreLabel(count)}
        </Button>
        <Button variant="outline" size="sm" disabled={isLoading} onClick={() => void onRemoveAllFiles()}>
          <Trash2 />
          Remove All
        </Button>
        <OverlayFilePicker handleFileSelect={handleFileSelect} inputRef={picker} />
      </footer>
    </InlinePanel>
  );
}
