import { forwardRef, type ReactNode } from 'react';
import type { OverlayDimensions } from '../../settings/overlayCustomization';
import { AppLogo, cn, handleOverlayDragMouseDown } from '../../kit';
import { APP_NAME } from '../../kit/brand';
import { DRAG_REGION_ATTRIBUTE } from '../../kit/drag';
import { CORNER_CURSOR, handleOverlayResizeMouseDown, type OverlayCorner } from '../sizing';

/** The resize corners, in the order they are rendered. */
export const CORNERS: readonly OverlayCorner[] = Object.freeze(['nw', 'ne', 'sw', 'se']);

export const CORNER_CLASS: Readonly<Record<OverlayCorner, string>> = Object.freeze({
  nw: 'hv-overlay-resize-handle--nw',
  ne: 'hv-overlay-resize-handle--ne',
  sw: 'hv-overlay-resize-handle--sw',
  se: 'hv-overlay-resize-handle--se',
});

export interface OverlayResizeHandlesProps {
  enabled: boolean;
  expanded: boolean;
  onResizeComplete?: (dimensions: OverlayDimensions) => void;
}

export function OverlayResizeHandles({ enabled, expanded, onResizeComplete }: OverlayResizeHandlesProps) {
  return (
    <>
      {CORNERS.map((corner) => (
        <button
          key={corner}
          type="button"
          tabIndex={-1}
          aria-label={`Resize overlay from ${corner} corner`}
          className={cn('hv-overlay-resize-handle', CORNER_CLASS[corner])}
          style={{ cursor: CORNER_CURSOR[corner] }}
          onMouseDown={(event) =>
            void handleOverlayResizeMouseDown(event, corner, { enabled, expanded, onComplete: onResizeComplete })
          }
        />
      ))}
    </>
  );
}

export interface OverlayPanelProps {
  children?: ReactNode;
  className?: string;
  /** The right end of the header. */
  chrome?: ReactNode;
  /** The centre of the header. */
  headerInput?: ReactNode;
  /** After the brand. */
  headerStatus?: ReactNode;
  /** Above the header. */
  topNotice?: ReactNode;
  expanded?: boolean;
  onResizeComplete?: (dimensions: OverlayDimensions) => void;
}

/** The bar's frame: resize corners, an optional notice, the header row, then the toolbar row and panels. */
export const OverlayPanel = forwardRef<HTMLDivElement, OverlayPanelProps>(function OverlayPanel(
  { children, className, chrome, headerInput, headerStatus, topNotice, expanded = false, onResizeComplete },
  ref,
) {
  return (
    <div
      ref={ref}
      className={cn('hv-overlay', className)}
      data-slot="overlay-panel"
      data-expanded={expanded ? 'true' : 'false'}
    >
      <OverlayResizeHandles enabled expanded={expanded} onResizeComplete={onResizeComplete} />
      <div className="hv-overlay__inner">
        {topNotice != null && <div className="hv-overlay__top-notice">{topNotice}</div>}
        <div className="hv-overlay__header">
          <div className="hv-overlay__header-row">
            <div className="hv-overlay__header-start">
              <div
                className="hv-overlay__brand hv-overlay-drag-region"
                title="Drag to move"
                {...{ [DRAG_REGION_ATTRIBUTE]: '' }}
                onMouseDown={(event) => handleOverlayDragMouseDown(event)}
              >
                <AppLogo variant="mark" className="hv-overlay__mark" />
                <span className="hv-overlay__wordmark">{APP_NAME}</span>
              </div>
              <div className="hv-overlay__header-status">{headerStatus}</div>
            </div>
            <div className="hv-overlay__header-center">
              {headerInput ?? <span className="hv-overlay__spacer" aria-hidden="true" />}
            </div>
            <div className="hv-overlay__header-end">
              {chrome ?? <span className="hv-overlay__spacer" aria-hidden="true" />}
            </div>
          </div>
        </div>
        {children}
      </div>
    </div>
  );
});
