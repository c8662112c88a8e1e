/**
 * The wiki folder as a tree of its markdown files, the tri-state selection
 * over it, and the selection proposed for and remembered per folder.
 */
import { safeLocalStorage, wikiSelectionKey } from '../settings/storage';

export interface WikiTreeNode {
  /** The folder's path, or the file's relative path. */
  id: string;
  name: string;
  kind: 'folder' | 'file';
  /** Files only: the relative path. */
  filePath?: string;
  children: WikiTreeNode[];
}

export type FolderSelectionState = 'unchecked' | 'checked' | 'indeterminate';

export const RECOMMENDED_WIKI_PREFIXES: readonly string[] = Object.freeze([
  '_index.md',
  'jobs/',
  'projects/',
  'skills/',
  'interviews/',
]);

/** Every "\" turned into "/", then one leading "./" removed; nothing trimmed. */
export function normalizeWikiPath(path: string): string {
  const p = path.replaceAll('\\', '/');
  return p.startsWith('./') ? p.slice(2) : p;
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function orderLevel(nodes: WikiTreeNode[]): WikiTreeNode[] {
  nodes.sort((a, b) => {
    if (a.kind !== b.kind) return a.kind === 'folder' ? -1 : 1;
    return a.name.localeCompare(b.name);
  });
  for (const node of nodes) orderLevel(node.children);
  return nodes;
}

export function buildWikiTree(paths: readonly string[]): WikiTreeNode[] {
  const root: WikiTreeNode[] = [];
  const folders = new Map<string, WikiTreeNode>();
  for (const path of [...paths].sort(byCodeUnits).map(normalizeWikiPath)) {
    const segments = path.split('/');
    const name = segments[segments.length - 1]!;
    if (name === '') continue;
    let level = root;
    let folderPath = '';
    for (const segment of segments.slice(0, -1)) {
      folderPath = folderPath === '' ? segment : `${folderPath}/${segment}`;
      let folder = folders.get(folderPath);
      if (folder === undefined) {
        folder = { id: folderPath, name: segment, kind: 'folder', children: [] };
        folders.set(folderPath, folder);
        level.push(folder);
      }
      level = folder.children;
    }
    level.push({ id: path, name, kind: 'file', filePath: path, children: [] });
  }
  return orderLevel(root);
}

/** A file's own path; for a folder the paths of every file below it, depth first in child order. */
export function collectFilePathsFromNode(node: WikiTreeNode): string[] {
  if (node.kind === 'file') return node.filePath === undefined ? [] : [node.filePath];
  return collectAllFilePaths(node.children);
}

export function collectAllFilePaths(nodes: readonly WikiTreeNode[]): string[] {
  return nodes.flatMap(collectFilePathsFromNode);
}

export function getFolderSelectionState(folder: WikiTreeNode, selection: ReadonlySet<string>): FolderSelectionState {
  const files = collectFilePathsFromNode(folder);
  const selected = files.filter((f) => selection.has(f)).length;
  if (selected === 0) return 'unchecked';
  return selected === files.length ? 'checked' : 'indeterminate';
}

/** A new selection with every file below the node added (checked) or removed. */
export function toggleNodeSelection(node: WikiTreeNode, selection: ReadonlySet<string>, checked: boolean): Set<string> {
  const next = new Set(selection);
  for (const path of collectFilePathsFromNode(node)) {
    if (checked) next.add(path);
    else next.delete(path);
  }
  return next;
}

/** The paths that make a prep profile: the root index and the job, project, skill and interview folders. */
export function buildRecommendedSelection(paths: readonly string[]): Set<string> {
  const picked = new Set<string>();
  for (const path of paths.map(normalizeWikiPath)) {
    if (path === '_index.md' || RECOMMENDED_WIKI_PREFIXES.some((p) => p.endsWith('/') && path.startsWith(p))) {
      picked.add(path);
    }
  }
  return picked;
}

/** The selection stored for the folder; null when none is stored or the stored text is unreadable. */
export function loadWikiSelection(folderPath: string): Set<string> | null {
  const raw = safeLocalStorage.getItem(wikiSelectionKey(folderPath));
  if (raw === null) return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return null;
    return new Set(parsed.filter((p): p is string => typeof p === 'string').map(normalizeWikiPath));
  } catch {
    return null;
  }
}

export function saveWikiSelection(folderPath: string, selection: ReadonlySet<string>): void {
  safeLocalStorage.setItem(wikiSelectionKey(folderPath), JSON.stringify([...selection].sort(byCodeUnits)));
}
