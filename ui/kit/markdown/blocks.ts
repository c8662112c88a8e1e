/**
 * Splits markdown into top-level blocks that parse the same alone as in the
 * whole text, so that a streamed answer re-parses only its growing end: the
 * blocks before it are unchanged text and keep their rendered output.
 *
 * A split goes before a line that follows a blank line and starts in the
 * first column, outside fenced code, display math and the HTML blocks that
 * blank lines do not end. Such a line ends every open paragraph, table, quote
 * and indented code; it ends an open list unless it is a list item itself,
 * so no split goes before a list item while the block holds a list. Link
 * reference and footnote definitions reach across the whole text, so text
 * that may hold one stays a single block.
 */

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
const MATH_OPEN = /^ {0,3}(\${2,})(.*)$/;
const MATH_CLOSE = /^ {0,3}(\${2,})[ \t]*$/;
// Raw HTML blocks that run on over blank lines until their end mark, each
// with the text that ends it (looked for after the opening).
const HTML_BLOCKS: readonly (readonly [RegExp, RegExp])[] = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?=[ \t>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
  [/^ {0,3}<![A-Za-z]/, />/],
];
const LIST_ITEM = /^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
// A last line still arriving that may yet become a list item.
const LIST_ITEM_START = /^(?:[-*+]|\d{1,9}[.)]?)$/;
// A link reference or footnote definition ("[label]: ..."), in or out of a
// container; any "]:" outside code counts, to be safe.
const DEFINITION = /\]:/;

type Open = { kind: 'fence' | 'math'; char: string; size: number } | { kind: 'html'; end: RegExp };

function opening(line: string): Open | null {
  const fence = FENCE_OPEN.exec(line);
  if (fence !== null) {
    const marker = fence[1]!;
    // A backtick fence's info text holds no backtick (that is inline code).
    if (marker[0] === '`' && fence[2]!.includes('`')) return null;
    return { kind: 'fence', char: marker[0]!, size: marker.length };
  }
  const math = MATH_OPEN.exec(line);
  if (math !== null && !math[2]!.includes('$')) return { kind: 'math', char: '$', size: math[1]!.length };
  for (const [start, end] of HTML_BLOCKS) {
    const found = start.exec(line);
    if (found === null) continue;
    return end.test(line.slice(found[0].length)) ? null : { kind: 'html', end };
  }
  return null;
}

function closes(open: Open, line: string): boolean {
  if (open.kind === 'html') return open.end.test(line);
  const found = (open.kind === 'fence' ? FENCE_CLOSE : MATH_CLOSE).exec(line);
  return found !== null && found[1]![0] === open.char && found[1]!.length >= open.size;
}

/**
 * The text's top-level blocks, in order; joined they give the text back.
 * Each block holds its trailing blank lines, so a block's text stays the same
 * once the next block has begun.
 */
export function splitBlocks(text: string): string[] {
  const lines = text.split('\n');
  const blocks: string[] = [];
  let blockStart = 0;
  let offset = 0;
  let open: Open | null = null;
  let afterBlank = false;
  let blockHasList = false;
  let hasContent = false;
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i]!;
    const lineStart = offset;
    offset += line.length + 1;
    if (open !== null) {
      if (closes(open, line)) open = null;
      continue;
    }
    if (line.trim() === '') {
      afterBlank = hasContent;
      continue;
    }
    if (DEFINITION.test(line)) return [text];
    const isLast = i === lines.length - 1;
    const startsListItem = LIST_ITEM.test(line) || (isLast && LIST_ITEM_START.test(line));
    const firstColumn = line[0] !== ' ' && line[0] !== '\t';
    if (afterBlank && firstColumn && !(blockHasList && startsListItem)) {
      blocks.push(text.slice(blockStart, lineStart));
      blockStart = lineStart;
      blockHasList = false;
    }
    afterBlank = false;
    hasContent = true;
    if (startsListItem) blockHasList = true;
    open = opening(line);
  }
  blocks.push(text.slice(blockStart));
  return blocks;
}
