/**
 * Code to coloured tokens. Runs in the highlighting worker (highlight.worker.ts)
 * and, where no worker can start, in the page itself; it touches no DOM.
 */

export interface Token {
  content: string;
  style: Record<string, string>;
}

export interface Highlighted {
  code: string;
  lines: Token[][];
  root: Record<string, string>;
}

// "color:#24292e;--shiki-dark:#e1e4e8" → style members, the first one under `first`.
function styleOf(text: string | undefined, first: string): Record<string, string> {
  const out: Record<string, string> = {};
  (text ?? '').split(';').forEach((part, i) => {
    const colon = part.indexOf(':');
    if (i === 0) out[first] = colon < 0 ? part : part.slice(colon + 1);
    else if (colon > 0) out[part.slice(0, colon).trim()] = part.slice(colon + 1).trim();
  });
  return out;
}

type ShikiModule = typeof import('shiki');
type ShikiHighlighter = Awaited<ReturnType<ShikiModule['createHighlighter']>>;

let highlighter: Promise<{ shiki: ShikiModule; instance: ShikiHighlighter }> | null = null;

// The highlighter loads on first use, each grammar in its own chunk when a
// block needs it. The JavaScript regex engine needs no WebAssembly module.
function loadHighlighter() {
  highlighter ??= import('shiki').then(async (shiki) => ({
    shiki,
    instance: await shiki.createHighlighter({
      themes: ['github-light', 'github-dark'],
      langs: [],
      engine: shiki.createJavaScriptRegexEngine(),
    }),
  }));
  return highlighter;
}

/** Loads the highlighter and the language's grammar; unknown languages are plain text. */
export async function prepare(language: string): Promise<string> {
  const { shiki, instance } = await loadHighlighter();
  const known = language !== '' && language in shiki.bundledLanguages;
  if (known) await instance.loadLanguage(language as never);
  return known ? language : 'text';
}

/** The code's tokens in both themes, once `prepare` has loaded its grammar. */
export async function tokenize(code: string, language: string): Promise<Highlighted> {
  const lang = await prepare(language);
  const { instance } = await loadHighlighter();
  const result = instance.codeToTokens(code, {
    lang: lang as never,
    themes: { light: 'github-light', dark: 'github-dark' },
  });
  return {
    code,
    lines: result.tokens.map((line) =>
      line.map((t) => ({
        content: t.content,
        style: (t.htmlStyle as Record<string, string> | undefined) ?? { color: t.color ?? '' },
      })),
    ),
    root: { ...styleOf(result.fg, 'color'), ...styleOf(result.bg, 'backgroundColor') },
  };
}
