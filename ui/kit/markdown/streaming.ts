/**
 * Helpers that keep a growing answer readable while it streams: the text so
 * far is made into well-formed markdown without changing what is complete.
 */

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

/** Whether the text ends inside a fenced code block. */
export function hasOpenFence(text: string): { open: boolean; marker: string } {
  let marker: string | null = null;
  for (const line of text.split('\n')) {
    const match = FENCE.exec(line);
    if (match === null) continue;
    const found = match[1]!;
    if (marker === null) marker = found;
    else if (found[0] === marker[0] && found.length >= marker.length && line.trim() === found) marker = null;
  }
  return { open: marker !== null, marker: marker ?? '' };
}

/**
 * The streamed text so far, with an open code fence closed and an unclosed
 * display-math block held back until its closing "$$" arrives (half an
 * expression would only show as a typesetting error).
 */
export function completeStreamingMarkdown(text: string): string {
  let out = text;
  const fence = hasOpenFence(out);
  if (fence.open) return `${out}${out.endsWith('\n') ? '' : '\n'}${fence.marker}`;
  const mathMarks = out.match(/\$\$/g)?.length ?? 0;
  if (mathMarks % 2 === 1) out = out.slice(0, out.lastIndexOf('$$')).trimEnd();
  return out;
}

/** Whether the text uses display math, so the math renderer needs loading. */
export function usesMath(text: string): boolean {
  return text.includes('$$');
}
