/**
 * The area-selection view of one monitor's selection window. The user drags
 * a rectangle; the view sends it in the monitor image's pixels, or closes
 * every selection window when the drag is too small or Escape is pressed.
 * Nothing is drawn: the main windows show the size from the progress event.
 */
import { useEffect, useRef, type MouseEvent as ReactMouseEvent } from 'react';
import { captureSelectedArea, closeOverlayWindow, emit, type SelectionCoords } from '../../bridge';

/** The smallest selection along each side, in CSS pixels; anything smaller cancels. */
export const SELECTION_MIN_SIZE = 10;

export const SELECTION_PROGRESS_EVENT = 'capture-selection-progress';

interface Point {
  x: number;
  y: number;
}

/** The rectangle between two points in CSS pixels, whichever way the drag went. */
export function dragRect(start: Point, end: Point): SelectionCoords {
  return {
    x: Math.min(start.x, end.x),
    y: Math.min(start.y, end.y),
    width: Math.abs(end.x - start.x),
    height: Math.abs(end.y - start.y),
  };
}

/** The rectangle in device pixels, or null when it is too small to be a selection. */
export function selectionInPixels(rect: SelectionCoords, pixelRatio: number): SelectionCoords | null {
  if (rect.width < SELECTION_MIN_SIZE || rect.height < SELECTION_MIN_SIZE) return null;
  const ratio = pixelRatio || 1;
  return {
    x: Math.round(rect.x * ratio),
    y: Math.round(rect.y * ratio),
    width: Math.round(rect.width * ratio),
    height: Math.round(rect.height * ratio),
  };
}

function cancel() {
  closeOverlayWindow().catch(() => {});
}

function stop(event: ReactMouseEvent) {
  event.preventDefault();
  event.stopPropagation();
}

export function Overlay({ monitorIndex }: { monitorIndex: number }) {
  const selecting = useRef(false);
  const start = useRef<Point>({ x: 0, y: 0 });

  useEffect(() => {
    // Caught in the capture phase on the window, before any other handler
    // of the window, the document or the body sees the key.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' && event.keyCode !== 27) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      selecting.current = false;
      cancel();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const onMouseDown = (event: ReactMouseEvent) => {
    stop(event);
    selecting.current = true;
    start.current = { x: event.clientX, y: event.clientY };
  };

  const onMouseMove = (event: ReactMouseEvent) => {
    if (!selecting.current) return;
    stop(event);
    const { width, height } = dragRect(start.current, { x: event.clientX, y: event.clientY });
    if (width > 0 && height > 0) {
      emit(SELECTION_PROGRESS_EVENT, { width: Math.round(width), height: Math.round(height) }).catch(() => {});
    }
  };

  const onMouseUp = (event: ReactMouseEvent) => {
    if (!selecting.current) return;
    stop(event);
    selecting.current = false;
    const rect = dragRect(start.current, { x: event.clientX, y: event.clientY });
    const coords = selectionInPixels(rect, window.devicePixelRatio);
    if (coords === null) {
      cancel();
      return;
    }
    captureSelectedArea({ coords, monitorIndex }).catch((error: unknown) => {
      console.error('Error capturing selected area', error);
    });
  };

  return (
    <div
      className="selection-view"
      data-testid="selection-view"
      data-monitor-index={monitorIndex}
      style={{ position: 'fixed', inset: 0, background: 'transparent', cursor: 'crosshair' }}
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={onMouseUp}
    />
  );
}
