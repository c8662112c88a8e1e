import { useEffect, useState, type CSSProperties } from 'react';
import { CopyButton } from '../CopyButton';
import { extensionFor } from './download';
import { DownloadButton } from './DownloadButton';

interface Token {
  content: string;
  style: CSSProperties;
}

interface Highlighted {
  code: string;
  lines: Token[][];
  root: CSSProperties;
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

/** A yield to the page's other work: the next task, not a microtask. */
function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/**
 * The code's tokens, or null when `wanted` says they are no longer needed.
 * Requests made while the highlighter or a grammar loads all resume together;
 * each waits for a task of its own, and only the newest text of a block is
 * tokenised.
 */
async function highlight(code: string, language: string, wanted: () => boolean): Promise<Highlighted | null> {
  const { shiki, instance } = await loadHighlighter();
  const known = language !== '' && language in shiki.bundledLanguages;
  const lang = known ? language : 'text';
  if (known) await instance.loadLanguage(language as never);
  await nextTask();
  if (!wanted()) return null;
  const result = instance.codeToTokens(code, {
    lang: lang as never,
    themes: { light: 'github-light', dark: 'github-dark' },
  });
  return {
    code,
    lines: result.tokens.map((line) =>
      line.map((t) => ({ content: t.content, style: (t.htmlStyle ?? { color: t.color }) as CSSProperties })),
    ),
    root: { ...styleOf(result.fg, 'color'), ...styleOf(result.bg, 'backgroundColor') } as CSSProperties,
  };
}

export function CodeBlock({ code, language }: { code: string; language: string }) {
  const [highlighted, setHighlighted] = useState<Highlighted | null>(null);

  useEffect(() => {
    let active = true;
    // While an answer streams the code grows; a late result for older text
    // is still shown until the newer one arrives, rather than flashing plain.
    highlight(code, language, () => active).then(
      (result) => active && result !== null && setHighlighted(result),
      (error: unknown) => console.debug('Code highlighting failed:', error),
    );
    return () => {
      active = false;
    };
  }, [code, language]);

  const current = highlighted !== null && code.startsWith(highlighted.code) ? highlighted : null;
  const rest = current !== null ? code.slice(current.code.length) : '';

  return (
    <div className="hv-code-block" data-language={language || 'text'}>
      <div className="hv-code-block__bar">
        <span>{language || 'text'}</span>
        <span className="hv-code-block__actions">
          <CopyButton content={code} />
          <DownloadButton label="Download code" fileName={`code.${extensionFor(language)}`} content={() => code} />
        </span>
      </div>
      {current === null ? (
        <pre>
          <code>{code}</code>
        </pre>
      ) : (
        <pre className="shiki" style={current.root} data-highlighted="true">
          <code>
            {current.lines.map((line, i) => (
              <span key={i} className="line">
                {line.map((token, j) => (
                  <span key={j} style={token.style}>
                    {token.content}
                  </span>
                ))}
                {i < current.lines.length - 1 ? '\n' : ''}
              </span>
            ))}
            {rest}
          </code>
        </pre>
      )}
    </div>
  );
}
