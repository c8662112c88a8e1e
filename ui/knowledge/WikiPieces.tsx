/**
 * Small wiki pieces shared by the dashboard pages: the markdown drop zone,
 * the embedding status box, and the rows of the folder tree.
 */
import { ChevronDown, ChevronRight, FileText, Folder, Loader2, Upload } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { cn, useFileDrop } from '../kit';
import { getFolderSelectionState, type WikiTreeNode } from './wikiSelection';
import './wiki.css';

export interface MarkdownDropZoneProps {
  onFile: (file: File, text: string) => void;
  disabled?: boolean;
  title?: string;
  description?: string;
  compact?: boolean;
}

export function MarkdownDropZone({
  onFile,
  disabled = false,
  title = 'Drop your interview prep markdown',
  description = '.md or .txt · auto-parsed into JD, resume, and prep notes',
  compact = false,
}: MarkdownDropZoneProps) {
  const deliver = async (file: File | undefined) => {
    if (file === undefined) return;
    onFile(file, await file.text());
  };
  const { dragging, zone, chooser } = useFileDrop((file) => void deliver(file), disabled);

  return (
    <div
      {...zone}
      className={cn(
        'wiki-dropzone',
        compact && 'wiki-dropzone--compact',
        dragging && 'wiki-dropzone--over',
        disabled && 'wiki-dropzone--disabled',
      )}
    >
      <Upload className="wiki-dropzone__icon" aria-hidden="true" />
      <span className="wiki-dropzone__title">{title}</span>
      <span className="wiki-dropzone__description">{description}</span>
      <input {...chooser} accept=".md,.markdown,.txt" />
    </div>
  );
}

export interface EmbeddingStatusProps {
  active: boolean;
  title?: string;
  description?: string;
}

export function EmbeddingStatus({
  active,
  title = 'Embedding document…',
  description = 'First run downloads the on-device MiniLM model (~80MB). This can take a minute; later imports are much faster.',
}: EmbeddingStatusProps) {
  if (!active) return null;
  return (
    <div className="wiki-status" role="status" aria-live="polite">
      <Loader2 className="hv-spinner wiki-status__spinner" aria-hidden="true" />
      <div>
        <p className="wiki-status__title">{title}</p>
        <p className="wiki-status__description">{description}</p>
      </div>
    </div>
  );
}

export interface WikiTreeCheckboxProps {
  checked: boolean;
  indeterminate?: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
  label?: string;
}

export function WikiTreeCheckbox({
  checked,
  indeterminate = false,
  disabled = false,
  onChange,
  label,
}: WikiTreeCheckboxProps) {
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (box.current) box.current.indeterminate = indeterminate;
  }, [indeterminate]);
  return (
    <input
      ref={box}
      type="checkbox"
      className="wiki-tree__checkbox"
      aria-label={label}
      aria-checked={indeterminate ? 'mixed' : checked}
      checked={checked}
      disabled={disabled}
      onClick={(event) => event.stopPropagation()}
      onChange={(event) => onChange(event.target.checked)}
    />
  );
}

export interface WikiTreeNodeRowProps {
  node: WikiTreeNode;
  depth: number;
  selectedFiles: ReadonlySet<string>;
  disabled?: boolean;
  expandedFolders: ReadonlySet<string>;
  onToggleExpand: (folderId: string) => void;
  onToggleSelection: (node: WikiTreeNode, checked: boolean) => void;
}

export function WikiTreeNodeRow(props: WikiTreeNodeRowProps) {
  const { node, depth, selectedFiles, disabled = false, expandedFolders, onToggleExpand, onToggleSelection } = props;
  const indent = { paddingLeft: `${depth * 16 + 4}px` };

  if (node.kind === 'file') {
    const checked = node.filePath !== undefined && selectedFiles.has(node.filePath);
    return (
      <div className="wiki-tree__row" style={indent} data-path={node.id}>
        <span className="wiki-tree__expand-space" />
        <WikiTreeCheckbox
          checked={checked}
          disabled={disabled}
          label={node.name}
          onChange={(next) => onToggleSelection(node, next)}
        />
        <FileText className="wiki-tree__icon" aria-hidden="true" />
        <button
          type="button"
          className="wiki-tree__name"
          disabled={disabled}
          onClick={() => onToggleSelection(node, !checked)}
        >
          {node.name}
        </button>
      </div>
    );
  }

  const expanded = expandedFolders.has(node.id);
  const state = getFolderSelectionState(node, selectedFiles);
  return (
    <>
      <div className="wiki-tree__row" style={indent} data-path={node.id}>
        <button
          type="button"
          className="wiki-tree__expand"
          aria-label={expanded ? 'Collapse folder' : 'Expand folder'}
          disabled={disabled}
          onClick={() => onToggleExpand(node.id)}
        >
          {expanded ? <ChevronDown aria-hidden="true" /> : <ChevronRight aria-hidden="true" />}
        </button>
        <WikiTreeCheckbox
          checked={state === 'checked'}
          indeterminate={state === 'indeterminate'}
          disabled={disabled}
          label={node.name}
          onChange={(next) => onToggleSelection(node, next)}
        />
        <Folder className="wiki-tree__icon" aria-hidden="true" />
        <button type="button" className="wiki-tree__name" disabled={disabled} onClick={() => onToggleExpand(node.id)}>
          {node.name}
        </button>
      </div>
      {expanded &&
        node.children.map((child) => <WikiTreeNodeRow key={child.id} {...props} node={child} depth={depth + 1} />)}
    </>
  );
}
