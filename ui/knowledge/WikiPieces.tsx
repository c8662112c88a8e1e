/**
 * Small wiki pieces shared by the dashboard pages: the markdown drop zone and
 * the embedding status box.
 */
import { Loader2, Upload } from 'lucide-react';
import { useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import { cn } from '../kit';
import './wiki.css';

export interface MarkdownDropZoneProps {
  onFile: (file: File, text: string) => void;
  disabled?: boolean;
  title?: string;
  description?: string;
  compact?: boolean;
}

/**
 * A dashed box that takes one markdown or text file, dropped on it or chosen
 * with the file chooser it opens (click, Enter or Space), and hands over the
 * file with its text.
 */
export function MarkdownDropZone({
  onFile,
  disabled = false,
  title = 'Drop your interview prep markdown',
  description = '.md or .txt · auto-parsed into JD, resume, and prep notes',
  compact = false,
}: MarkdownDropZoneProps) {
  const chooser = useRef<HTMLInputElement>(null);
  const [dragging, setDragging] = useState(false);

  const deliver = (file: File | undefined) => {
    if (file === undefined) return;
    file.text().then(
      (text) => onFile(file, text),
      (error: unknown) => console.error('Failed to read markdown file:', error),
    );
  };

  const open = () => {
    if (!disabled) chooser.current?.click();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    open();
  };

  const onDragOver = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    if (!disabled) setDragging(true);
  };

  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragging(false);
    if (!disabled) deliver(event.dataTransfer.files[0]);
  };

  return (
    <div
      role="button"
      tabIndex={disabled ? -1 : 0}
      aria-disabled={disabled}
      className={cn(
        'wiki-dropzone',
        compact && 'wiki-dropzone--compact',
        dragging && 'wiki-dropzone--over',
        disabled && 'wiki-dropzone--disabled',
      )}
      onClick={open}
      onKeyDown={onKeyDown}
      onDragOver={onDragOver}
      onDragLeave={() => setDragging(false)}
      onDrop={onDrop}
    >
      <Upload className="wiki-dropzone__icon" aria-hidden="true" />
      <span className="wiki-dropzone__title">{title}</span>
      <span className="wiki-dropzone__description">{description}</span>
      <input
        ref={chooser}
        type="file"
        accept=".md,.markdown,.txt"
        hidden
        disabled={disabled}
        onClick={(event) => event.stopPropagation()}
        onChange={(event) => {
          deliver(event.target.files?.[0]);
          // Cleared so that choosing the same file again is a change too.
          event.target.value = '';
        }}
      />
    </div>
  );
}

export interface EmbeddingStatusProps {
  active: boolean;
  title?: string;
  description?: string;
}

/** A polite status line with a spinner while a document is being worked on; nothing otherwise. */
export function EmbeddingStatus({
  active,
  title = 'Embedding document…',
  description = 'First run downloads the on-device MiniLM model (~80MB). This can take a minute; later imports are much faster.',
}: EmbeddingStatusProps) {
  if (!active) return null;
  return (
    <div className="wiki-status" role="status" aria-live="polite">
      <Loader2 className="wiki-status__spinner hv-spinner" aria-hidden="true" />
      <div className="wiki-status__text">
        <p className="wiki-status__title">{title}</p>
        <p className="wiki-status__description">{description}</p>
      </div>
    </div>
  );
}
