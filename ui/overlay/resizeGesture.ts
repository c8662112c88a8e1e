/**
 * Resizing the overlay from its four corners.
 *
 * One gesture at a time per page. Mouse moves are coalesced to one window
 * update per animation frame, and a frame that comes while the previous
 * update is still on its way is dropped rather than queued, so the window
 * never lags behind a stream of stale sizes. A north corner moves the window
 * up by what it grew, so the bottom edge stays where it was.
 */
import { windowOuterPosition } from '../bridge';
import {
  clampOverlayDimensions,
  getOverlayCustomizationState,
  type OverlayDimensions,
} from '../settings/overlayCustomization';
import { measureOverlayContentHeight, OVERLAY_LISTEN_POPOVER_OFFSET, sendOverlayWindowSize } from './windowSize';

export type OverlayCorner = 'nw' | 'ne' | 'sw' | 'se';

export const CORNER_CURSOR: Readonly<Record<OverlayCorner, string>> = Object.freeze({
  nw: 'nwse-resize',
  se: 'nwse-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
});

/** The lowest window height during an expanded gesture, and during a collapsed one. */
const EXPANDED_GESTURE_FLOOR = 428;
const COLLAPSED_GESTURE_FLOOR = 100;

export interface OverlayResizeOptions {
  enabled: boolean;
  expanded: boolean;
  onComplete?: (dimensions: OverlayDimensions) => void;
}

/** The mouse event fields a gesture reads; React's and the DOM's events both have them. */
export interface ResizeMouseEvent {
  button: number;
  screenX: number;
  screenY: number;
  preventDefault(): void;
  stopPropagation(): void;
}

interface ResizeGesture {
  corner: OverlayCorner;
  expanded: boolean;
  startX: number;
  startY: number;
  startWidth: number;
  /** The window height the gesture starts from. */
  startHeight: number;
  /** The stored height being resized: expanded or collapsed. */
  startPopoverHeight: number;
  startWindowX: number;
  startWindowY: number;
  onComplete?: (dimensions: OverlayDimensions) => void;
}

let gesture: ResizeGesture | null = null;
/** Set from the mouse-down until the window position is known. */
let starting = false;
let latest: OverlayDimensions | null = null;
let frame: number | null = null;
let pendingEvent: ResizeMouseEvent | null = null;
let applyInFlight = false;

export function getOverlayResizeCursor(corner: OverlayCorner): string {
  return CORNER_CURSOR[corner];
}

/** A resize gesture holds the window; automatic sizing waits. */
export function isOverlayResizing(): boolean {
  return gesture !== null;
}

function isNorth(corner: OverlayCorner): boolean {
  return corner === 'nw' || corner === 'ne';
}

function dimensionsFor(g: ResizeGesture, event: ResizeMouseEvent): OverlayDimensions {
  const dx = event.screenX - g.startX;
  const dy = event.screenY - g.startY;
  const width = g.corner === 'se' || g.corner === 'ne' ? g.startWidth + dx : g.startWidth - dx;
  const height = isNorth(g.corner) ? g.startPopoverHeight - dy : g.startPopoverHeight + dy;
  return clampOverlayDimensions(
    g.expanded ? { width, expandedHeight: height } : { width, collapsedHeight: height },
    g.expanded,
  );
}

async function applyGestureDimensions(g: ResizeGesture, dimensions: OverlayDimensions): Promise<void> {
  if (applyInFlight) return;
  applyInFlight = true;
  try {
    const resized = g.expanded
      ? g.startHeight - g.startPopoverHeight + dimensions.expandedHeight
      : dimensions.collapsedHeight;
    const floor = g.expanded ? EXPANDED_GESTURE_FLOOR : COLLAPSED_GESTURE_FLOOR;
    const windowHeight = Math.max(floor, resized);
    const y = isNorth(g.corner) ? g.startWindowY - (windowHeight - g.startHeight) : g.startWindowY;
    // The floor above is the lowest height here; the stored expanded height
    // is what the gesture changes, so it cannot be the minimum.
    await sendOverlayWindowSize(dimensions.width, windowHeight, () => floor, {
      recenter: true,
      positionY: y,
    });
  } catch (error) {
    console.error('Failed to apply overlay resize:', error);
  } finally {
    applyInFlight = false;
  }
}

/** Computes and applies the pending move; the returned promise settles when its window update has. */
function runFrame(): Promise<void> | undefined {
  frame = null;
  const event = pendingEvent;
  pendingEvent = null;
  const g = gesture;
  if (g === null || event === null) return undefined;
  latest = dimensionsFor(g, event);
  return applyGestureDimensions(g, latest);
}

function scheduleFrame(): void {
  if (frame !== null) return;
  frame = requestAnimationFrame(() => {
    void runFrame()?.then(() => {
      if (pendingEvent !== null && gesture !== null) scheduleFrame();
    });
  });
}

function onMouseMove(event: MouseEvent): void {
  pendingEvent = event;
  scheduleFrame();
}

function onMouseUp(event: MouseEvent): void {
  pendingEvent = event;
  if (frame !== null) cancelAnimationFrame(frame);
  void runFrame();
  const finished = gesture;
  const final = latest ?? getOverlayCustomizationState().dimensions;
  gesture = null;
  latest = null;
  pendingEvent = null;
  frame = null;
  applyInFlight = false;
  window.removeEventListener('mousemove', onMouseMove);
  window.removeEventListener('mouseup', onMouseUp);
  finished?.onComplete?.(final);
}

/**
 * Starts a resize gesture from a corner's mouse-down: primary button only,
 * when enabled and no gesture runs. The window's position is read first; if
 * that fails, or the button is released before it is known, no gesture runs.
 */
export async function handleOverlayResizeMouseDown(
  event: ResizeMouseEvent,
  corner: OverlayCorner,
  options: OverlayResizeOptions,
): Promise<void> {
  if (!options.enabled || event.button !== 0 || gesture !== null || starting) return;
  event.preventDefault();
  event.stopPropagation();
  const { dimensions } = getOverlayCustomizationState();
  const popoverHeight = options.expanded ? dimensions.expandedHeight : dimensions.collapsedHeight;
  const startHeight = options.expanded
    ? measureOverlayContentHeight() + OVERLAY_LISTEN_POPOVER_OFFSET + dimensions.expandedHeight
    : dimensions.collapsedHeight;
  const { screenX, screenY } = event;

  // A release while the position is read would otherwise leave a gesture
  // that follows the pointer with no button held, until some later release.
  let released = false;
  const onEarlyRelease = () => {
    released = true;
  };
  window.addEventListener('mouseup', onEarlyRelease);
  starting = true;
  let position: { x: number; y: number };
  try {
    position = await windowOuterPosition();
  } catch {
    return;
  } finally {
    starting = false;
    window.removeEventListener('mouseup', onEarlyRelease);
  }
  if (released) return;

  gesture = {
    corner,
    expanded: options.expanded,
    startX: screenX,
    startY: screenY,
    startWidth: dimensions.width,
    startHeight,
    startPopoverHeight: popoverHeight,
    startWindowX: position.x,
    startWindowY: position.y,
    onComplete: options.onComplete,
  };
  latest = null;
  window.addEventListener('mousemove', onMouseMove);
  window.addEventListener('mouseup', onMouseUp);
}

/** Forgets a gesture left by a test, as a page reload does. */
export function resetOverlayResizeForTests(): void {
  if (frame !== null) cancelAnimationFrame(frame);
  window.removeEventListener('mousemove', onMouseMove);
  window.removeEventListener('mouseup', onMouseUp);
  gesture = null;
  starting = false;
  latest = null;
  frame = null;
  pendingEvent = null;
  applyInFlight = false;
}
