/**
 * The wiki's optional index document: a markdown table listing the wiki's
 * pages with their aliases. It becomes the routing block of the stable system
 * text (cached per page by the document's content hash) and the alias paths
 * that boost the keyword ranking.
 */
import { getWikiDocumentById, getWikiDocumentBySourceName, getWikiDocumentNames, type WikiDocument } from '../stores/wiki';

export const WIKI_INDEX_SOURCE_NAMES: readonly string[] = Object.freeze(['_index.md', 'index.md']);

export interface WikiIndexEntry {
  title: string;
  path: string;
  aliases: string[];
}

export type AliasMap = Map<string, Set<string>>;

const ROUTING_ALIAS_ENTRIES = 40;
const ROUTING_ALIASES_PER_ENTRY = 6;

// A table row whose first cell starts with a markdown link, with a third cell.
const INDEX_ROW = /^\|\s*\[([^\]]+)\]\(([^)]+)\)[^|]*\|\s*[^|]*\|\s*([^|]*)\|/;

export function isWikiIndexSource(sourceName: string): boolean {
  const name = sourceName.replaceAll('\\', '/').toLowerCase();
  return WIKI_INDEX_SOURCE_NAMES.includes(name) || name.endsWith('/_index.md') || name.endsWith('/index.md');
}

/** Trimmed, one leading "./" removed, "\" turned into "/". */
export function normalizePath(path: string): string {
  let p = path.trim();
  if (p.startsWith('./')) p = p.slice(2);
  return p.replaceAll('\\', '/');
}

/** The alias cell split at commas, each piece trimmed and lower-cased, keeping those longer than one character. */
export function parseAliases(cell: string): string[] {
  return cell
    .split(',')
    .map((a) => a.trim().toLowerCase())
    .filter((a) => a.length > 1);
}

function lastSegmentWithoutMd(path: string): string {
  const segment = path.slice(path.lastIndexOf('/') + 1);
  return segment.toLowerCase().endsWith('.md') ? segment.slice(0, -3) : segment;
}

/** The entries of the index table; the first row for a path wins. */
export function parseWikiIndex(content: string): WikiIndexEntry[] {
  const entries: WikiIndexEntry[] = [];
  const seen = new Set<string>();
  for (const line of content.split('\n')) {
    const match = INDEX_ROW.exec(line);
    if (match === null) continue;
    const title = match[1]!.trim();
    const path = normalizePath(match[2]!);
    if (path === '' || seen.has(path)) continue;
    seen.add(path);
    const aliases = [title.toLowerCase(), lastSegmentWithoutMd(path).toLowerCase(), ...parseAliases(match[3]!)].filter(
      (a) => a !== '',
    );
    entries.push({ title, path, aliases });
  }
  return entries;
}

/** Every alias (trimmed, lower-cased) to the paths of all entries that carry it. */
export function buildAliasMap(entries: readonly WikiIndexEntry[]): AliasMap {
  const map: AliasMap = new Map();
  for (const entry of entries) {
    for (const raw of entry.aliases) {
      const alias = raw.trim().toLowerCase();
      if (alias === '') continue;
      let paths = map.get(alias);
      if (paths === undefined) {
        paths = new Set();
        map.set(alias, paths);
      }
      paths.add(entry.path);
    }
  }
  return map;
}

export function formatWikiIndexRoutingPrompt(content: string, entries: readonly WikiIndexEntry[]): string {
  const aliasLines = entries.slice(0, ROUTING_ALIAS_ENTRIES).map((entry) => {
    const also = entry.aliases.length > 0 ? ` (also: ${entry.aliases.slice(0, ROUTING_ALIASES_PER_ENTRY).join(', ')})` : '';
    return `- ${entry.title} → ${entry.path}${also}`;
  });
  return [
    'Personal wiki routing map (read first; drill into linked paths mentally when answering):',
    content.trim(),
    '',
    'Quick lookup aliases:',
    ...aliasLines,
    '',
    'Use retrieved wiki excerpts below for factual detail. Never invent projects or metrics not in the wiki.',
  ].join('\n');
}

/**
 * The root "_index.md", else the root "index.md", else the most recently
 * updated document whose source name (or title) names an index anywhere.
 */
export async function findWikiIndexDocument(): Promise<WikiDocument | null> {
  for (const name of WIKI_INDEX_SOURCE_NAMES) {
    const document = await getWikiDocumentBySourceName(name);
    if (document !== null) return document;
  }
  // Names first: the contents of a large wiki are not read to find one document.
  const names = await getWikiDocumentNames();
  const found = names.find((d) => isWikiIndexSource(d.source_name ?? d.title));
  return found === undefined ? null : getWikiDocumentById(found.id);
}

// The routing block of this page and the hash of the index it was built from.
let cached: { hash: string; block: string } | null = null;

export async function getWikiIndexRoutingPrompt(): Promise<string> {
  const index = await findWikiIndexDocument();
  if (index === null) return '';
  // An empty hash was reset after a failed import: it no longer tells contents apart.
  const hash = index.content_hash;
  if (cached !== null && hash !== '' && cached.hash === hash) return cached.block;
  const block = formatWikiIndexRoutingPrompt(index.content, parseWikiIndex(index.content));
  cached = hash === '' ? null : { hash, block };
  return block;
}

export function invalidateWikiIndexCache(): void {
  cached = null;
}
