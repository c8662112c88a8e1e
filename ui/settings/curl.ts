/**
 * A small reader of cURL command lines as users paste them: shell words with
 * quotes, escapes and line continuations, then the options a request
 * template uses. Templates are only ever parsed, never run by a shell.
 */

/** Splits a command line into words as a POSIX shell would, without expansions. Null when a quote is left open. */
export function splitShellWords(text: string): string[] | null {
  const words: string[] = [];
  let word = '';
  let inWord = false;
  let i = 0;
  while (i < text.length) {
    const c = text[i]!;
    if (c === '\\') {
      const next = text[i + 1];
      if (next === undefined) return null;
      // A backslash before a newline joins the lines.
      if (next !== '\n') {
        word += next;
        inWord = true;
      }
      i += 2;
      continue;
    }
    if (c === "'") {
      const end = text.indexOf("'", i + 1);
      if (end < 0) return null;
      word += text.slice(i + 1, end);
      inWord = true;
      i = end + 1;
      continue;
    }
    if (c === '"') {
      i += 1;
      let closed = false;
      while (i < text.length) {
        const d = text[i]!;
        if (d === '"') {
          closed = true;
          i += 1;
          break;
        }
        if (d === '\\' && i + 1 < text.length && '"\\$`\n'.includes(text[i + 1]!)) {
          if (text[i + 1] !== '\n') word += text[i + 1];
          i += 2;
          continue;
        }
        word += d;
        i += 1;
      }
      if (!closed) return null;
      inWord = true;
      continue;
    }
    if (/\s/.test(c)) {
      if (inWord) words.push(word);
      word = '';
      inWord = false;
      i += 1;
      continue;
    }
    word += c;
    inWord = true;
    i += 1;
  }
  if (inWord) words.push(word);
  return words;
}

export interface CurlRequest {
  method: string;
  url: string;
  headers: [string, string][];
  data: string | null;
}

const WITH_VALUE = new Map<string, string>([
  ['-X', 'method'],
  ['--request', 'method'],
  ['-H', 'header'],
  ['--header', 'header'],
  ['-d', 'data'],
  ['--data', 'data'],
  ['--data-raw', 'data'],
  ['--data-binary', 'data'],
  ['--data-ascii', 'data'],
  ['--data-urlencode', 'data'],
  ['--json', 'json'],
  ['-F', 'form'],
  ['--form', 'form'],
  ['-u', 'user'],
  ['--user', 'user'],
  ['--url', 'url'],
  ['-A', 'agent'],
  ['--user-agent', 'agent'],
  ['-e', 'referer'],
  ['--referer', 'referer'],
  ['-m', 'ignored'],
  ['--max-time', 'ignored'],
  ['--connect-timeout', 'ignored'],
  ['-o', 'ignored'],
  ['--output', 'ignored'],
]);

/** The request of a cURL command line, or null when the text is not one. */
export function parseCurlCommand(text: unknown): CurlRequest | null {
  if (typeof text !== 'string') return null;
  const words = splitShellWords(text.trim());
  if (words === null || words[0] !== 'curl') return null;
  const request: CurlRequest = { method: '', url: '', headers: [], data: null };
  for (let i = 1; i < words.length; i++) {
    const word = words[i]!;
    let name = word;
    let value: string | undefined;
    const eq = word.startsWith('--') ? word.indexOf('=') : -1;
    if (eq > 0) {
      name = word.slice(0, eq);
      value = word.slice(eq + 1);
    }
    const kind = WITH_VALUE.get(name);
    if (kind !== undefined) {
      if (value === undefined) {
        i += 1;
        value = words[i];
      }
      if (value === undefined) return null;
      switch (kind) {
        case 'method':
          request.method = value.toUpperCase();
          break;
        case 'header': {
          const colon = value.indexOf(':');
          if (colon <= 0) return null;
          request.headers.push([value.slice(0, colon).trim(), value.slice(colon + 1).trim()]);
          break;
        }
        case 'data':
        case 'form':
          request.data = request.data === null ? value : `${request.data}&${value}`;
          break;
        case 'json':
          request.data = value;
          request.headers.push(['Content-Type', 'application/json']);
          break;
        case 'url':
          request.url = value;
          break;
        default:
          break;
      }
      continue;
    }
    if (word.startsWith('-') && word.length > 1) continue; // a flag without a value
    if (request.url !== '') return null; // one address per template
    request.url = word;
  }
  if (request.url === '') return null;
  if (request.method === '') request.method = request.data === null ? 'GET' : 'POST';
  return request;
}
