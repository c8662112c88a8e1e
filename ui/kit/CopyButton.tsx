import { Check, Copy } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Button } from './Button';

export const COPIED_DISPLAY_MS = 2000;

/**
 * Copies `content` to the clipboard. A function is read at the moment of the
 * copy, so content taken from the page (a rendered table) is current however
 * the button was pressed: mouse, keyboard or assistive technology.
 */
export function CopyButton({ content, className }: { content: string | (() => string); className?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(typeof content === 'function' ? content() : content);
    } catch (error) {
      console.error('Failed to copy to clipboard.', error);
      return;
    }
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_DISPLAY_MS);
  };

  return (
    <Button
      variant="ghost"
      size="icon"
      className={className}
      style={{ width: 24, height: 24 }}
      aria-label="Copy to clipboard"
      data-copied={copied ? 'true' : 'false'}
      onClick={() => void copy()}
    >
      {copied ? <Check /> : <Copy />}
    </Button>
  );
}
