import { Loader2, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Button } from '../kit';
import { errorMessage } from '../stores/database';
import { listWikiFolderPaths } from './wikiImport';
import { WikiTreeNodeRow } from './WikiPieces';
import {
  buildRecommendedSelection,
  buildWikiTree,
  collectAllFilePaths,
  loadWikiSelection,
  normalizeWikiPath,
  saveWikiSelection,
  toggleNodeSelection,
  type WikiTreeNode,
} from './wikiSelection';
import './wiki.css';

export interface WikiFolderPickerProps {
  folderPath: string;
  selectedFiles: ReadonlySet<string>;
  onSelectionChange: (selection: Set<string>) => void;
  disabled?: boolean;
}

function allFolderIds(nodes: readonly WikiTreeNode[], into = new Set<string>()): Set<string> {
  for (const node of nodes) {
    if (node.kind === 'folder') {
      into.add(node.id);
      allFolderIds(node.children, into);
    }
  }
  return into;
}

export function WikiFolderPicker({
  folderPath,
  selectedFiles,
  onSelectionChange,
  disabled = false,
}: WikiFolderPickerProps) {
  const folder = folderPath.trim();
  const [paths, setPaths] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const tree = useMemo(() => buildWikiTree(paths), [paths]);

  // The selection as it was when a listing started, for the folder it ends for.
  const current = useRef(selectedFiles);
  useEffect(() => {
    current.current = selectedFiles;
  }, [selectedFiles]);

  const select = useCallback(
    (selection: Set<string>) => {
      onSelectionChange(selection);
      if (folder !== '') saveWikiSelection(folder, selection);
    },
    [folder, onSelectionChange],
  );

  // Listings answer in any order while the path is typed: only the latest one counts.
  const latestListing = useRef(0);

  const load = useCallback(async () => {
    const listing = ++latestListing.current;
    if (folder === '') {
      setPaths([]);
      setError(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    setError(null);
    try {
      const listed = (await listWikiFolderPaths(folder)).map(normalizeWikiPath);
      if (listing !== latestListing.current) return;
      setPaths(listed);
      const stored = loadWikiSelection(folder);
      const previous = current.current;
      const kept = new Set([...previous].filter((p) => listed.includes(p)));
      select(stored ?? (previous.size > 0 ? kept : buildRecommendedSelection(listed)));
      setExpanded(allFolderIds(buildWikiTree(listed)));
    } catch (e) {
      if (listing !== latestListing.current) return;
      setPaths([]);
      setError(errorMessage(e) || 'Failed to list wiki files');
    }
    setLoading(false);
  }, [folder, select]);

  // Listed again each time the folder changes; not for a new selection callback.
  const loadRef = useRef(load);
  useEffect(() => {
    loadRef.current = load;
  }, [load]);
  useEffect(() => {
    void loadRef.current();
  }, [folder]);

  const toggleExpand = useCallback((id: string) => {
    setExpanded((open) => {
      const next = new Set(open);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);

  const toggleSelection = useCallback(
    (node: WikiTreeNode, checked: boolean) => select(toggleNodeSelection(node, selectedFiles, checked)),
    [select, selectedFiles],
  );

  const listed = paths.length;
  let body;
  if (folder === '') {
    body = <p className="wiki-picker__note">Enter a folder path to browse markdown files.</p>;
  } else if (error !== null) {
    body = <p className="wiki-picker__error">{error}</p>;
  } else if (loading && listed === 0) {
    body = (
      <p className="wiki-picker__note">
        <Loader2 className="hv-spinner" aria-hidden="true" /> Loading files…
      </p>
    );
  } else if (listed === 0) {
    body = <p className="wiki-picker__note">No markdown files found in this folder.</p>;
  } else {
    body = (
      <div className="wiki-tree" role="tree">
        {tree.map((node) => (
          <WikiTreeNodeRow
            key={node.id}
            node={node}
            depth={0}
            selectedFiles={selectedFiles}
            disabled={disabled}
            expandedFolders={expanded}
            onToggleExpand={toggleExpand}
            onToggleSelection={toggleSelection}
          />
        ))}
      </div>
    );
  }

  return (
    <div className="wiki-picker">
      <div className="wiki-picker__buttons">
        <Button variant="outline" size="sm" disabled={disabled || loading || folder === ''} onClick={() => void load()}>
          {loading ? <Loader2 className="hv-spinner" aria-hidden="true" /> : <RefreshCw aria-hidden="true" />}
          Refresh list
        </Button>
        <Button
          variant="outline"
          size="sm"
          disabled={disabled || loading || listed === 0}
          onClick={() => select(buildRecommendedSelection(paths))}
        >
          Prep profile set
        </Button>
        <Button
          variant="outline"
          size="sm"
          disabled={disabled || loading || listed === 0}
          onClick={() => select(new Set(collectAllFilePaths(tree)))}
        >
          Select all
        </Button>
        <Button
          variant="outline"
          size="sm"
          disabled={disabled || loading || selectedFiles.size === 0}
          onClick={() => select(new Set())}
        >
          Clear
        </Button>
      </div>
      {body}
      {folder !== '' && listed > 0 && (
        <p className="wiki-picker__count">
          {selectedFiles.size} of {listed} file(s) selected
        </p>
      )}
    </div>
  );
}
