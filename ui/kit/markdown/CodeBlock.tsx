import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { CopyButton } from '../CopyButton';
import { extensionFor } from './download';
import { DownloadButton } from './DownloadButton';
import { highlight } from './highlight';
import type { Highlighted } from './tokenize';

export function CodeBlock({ code, language }: { code: string; language: string }) {
  const [highlighted, setHighlighted] = useState<Highlighted | null>(null);

  // The newest request whose tokens are shown: tokens for older text that
  // arrive after newer text was asked for still beat no tokens, never newer ones.
  const requested = useRef(0);
  const shown = useRef(0);

  useEffect(() => {
    let active = true;
    const request = ++requested.current;
    // While an answer streams the code grows: the tokens of its older text
    // are shown, with the newer end plain, until the newest arrive.
    highlight(code, language, () => active).then(
      (result) => {
        if (result === null || request < shown.current) return;
        shown.current = request;
        setHighlighted(result);
      },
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
        <pre className="shiki" style={current.root as CSSProperties} data-highlighted="true">
          <code>
            {current.lines.map((line, i) => (
              <span key={i} className="line">
                {line.map((token, j) => (
                  <span key={j} style={token.style as CSSProperties}>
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
