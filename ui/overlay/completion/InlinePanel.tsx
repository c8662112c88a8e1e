import type { CSSProperties, ReactNode } from 'react';
import { cn } from '../../kit';
import './completion.css';

export interface InlinePanelProps {
  /** The page marker by which the overlay's sizing finds the panel. */
  slot: string;
  /** The stored expanded height, in CSS pixels: the panel's height and its limit. */
  expandedHeight: number;
  className?: string;
  children: ReactNode;
}

/** A panel that opens under the overlay bar, as tall as the stored expanded height. */
export function InlinePanel({ slot, expandedHeight, className, children }: InlinePanelProps) {
  const style = {
    height: expandedHeight,
    maxHeight: expandedHeight,
    '--overlay-expanded-max-h': `${expandedHeight}px`,
  } as CSSProperties;
  return (
    <section data-slot={slot} className={cn('hv-overlay__inline-panel', 'hv-completion-panel', className)} style={style}>
      {children}
    </section>
  );
}

export interface PanelHeaderProps {
  title: ReactNode;
  hint?: ReactNode;
  children?: ReactNode;
}

export function PanelHeader({ title, hint, children }: PanelHeaderProps) {
  return (
    <header className="hv-overlay-popover__header">
      <div className="hv-overlay-popover__header-title">
        <span className="hv-overlay-popover__heading">{title}</span>
        {hint !== undefined && <span className="hv-overlay-popover__header-hint">{hint}</span>}
      </div>
      <div className="hv-overlay-popover__header-actions">{children}</div>
    </header>
  );
}
