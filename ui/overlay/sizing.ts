/**
 * The overlay window's size, resize gestures and keyboard focus: the one
 * module the overlay's views use for them. All state is the page's own, one
 * copy per window.
 */
import { useCallback, useEffect } from 'react';
import { DRAG_REGION_ATTRIBUTE } from '../kit/drag';
import { isOverlayResizing } from './resizeGesture';
import { applyOverlayWindowDimensions, overlayWindowSizeFor, shouldKeepOverlayExpanded } from './windowSize';

export {
  applyOverlayWindowDimensions,
  clampOverlayWindowSize,
  isCompletionPanelInline,
  isListenPanelInline,
  isOverlayCompletionExpanded,
  isOverlayInterviewExpanded,
  measureOverlayContentHeight,
  measureOverlayContentWidth,
  measureOverlayListenPopoverHeight,
  minCollapsedOverlayWindowHeight,
  minExpandedOverlayWindowHeight,
  OVERLAY_LISTEN_POPOVER_OFFSET,
  OVERLAY_SLOTS,
  recenterOverlayWindow,
  resolveOverlayListenPopoverHeight,
  shouldKeepOverlayExpanded,
  type OverlayWindowDimensionsOptions,
} from './windowSize';
export {
  CORNER_CURSOR,
  getOverlayResizeCursor,
  handleOverlayResizeMouseDown,
  isOverlayResizing,
  type OverlayCorner,
  type OverlayResizeOptions,
  type ResizeMouseEvent,
} from './resizeGesture';
export { isTypingTarget, shouldBypassArrowScroll, shouldBypassGlobalKeydown } from './typing';
export {
  getInterviewScreenshotDelegate,
  NO_WINDOWS_PATTERNS,
  setInterviewScreenshotDelegate,
  shouldFallbackToSelectionMode,
  type InterviewScreenshotDelegate,
} from './screenshotFlow';
export {
  bindOverlayKeyboardFocusHandlers,
  ensureOverlayKeyboardFocus,
  scheduleKeyboardRelease,
  type KeyboardFocusHandlers,
} from '../kit/keyboardFocus';

/** Settle time before the overlay collapses after its panels close. */
export const OVERLAY_COLLAPSE_DEBOUNCE_MS = 200;

/** After a window drag ends, the overlay collapses this much later. */
const DRAG_END_COLLAPSE_DELAY_MS = 100;

const DRAG_SELECTOR = `[${DRAG_REGION_ATTRIBUTE}], .hv-overlay-drag-handle`;
const RESIZE_HANDLE_SELECTOR = '.hv-overlay-resize-handle';

/** Sizes the window for the collapsed bar or the expanded overlay; nothing while a resize gesture runs. */
export async function applyOverlayWindowSize(expanded: boolean): Promise<void> {
  if (isOverlayResizing()) return;
  const { width, height } = overlayWindowSizeFor(expanded);
  await applyOverlayWindowDimensions(width, height, { expanded });
}

function collapseAllowed(): boolean {
  return !isOverlayResizing() && !shouldKeepOverlayExpanded();
}

/**
 * The resize call, plus the automatic collapse: 200 ms after the page last
 * changed (elements added or removed, a `data-state` flipped) and 100 ms after
 * a window drag, the overlay collapses unless something keeps it expanded.
 */
export function useWindowResize(): { resizeWindow: (expanded: boolean) => Promise<void> } {
  const resizeWindow = useCallback(async (expanded: boolean) => {
    if (!expanded && shouldKeepOverlayExpanded()) return;
    try {
      await applyOverlayWindowSize(expanded);
    } catch (error) {
      console.error('Failed to resize window:', error);
    }
  }, []);

  useEffect(() => {
    let collapseTimer: ReturnType<typeof setTimeout> | null = null;
    let dragTimer: ReturnType<typeof setTimeout> | null = null;
    let dragging = false;

    const collapseIfIdle = () => {
      if (collapseAllowed()) void resizeWindow(false);
    };

    const observer = new MutationObserver(() => {
      if (!collapseAllowed()) return;
      if (collapseTimer !== null) clearTimeout(collapseTimer);
      collapseTimer = setTimeout(() => {
        collapseTimer = null;
        collapseIfIdle();
      }, OVERLAY_COLLAPSE_DEBOUNCE_MS);
    });
    observer.observe(document.body, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ['data-state'],
    });

    const onMouseDown = (event: MouseEvent) => {
      const target = event.target;
      if (!(target instanceof Element)) return;
      if (target.closest(DRAG_SELECTOR) !== null && target.closest(RESIZE_HANDLE_SELECTOR) === null) dragging = true;
    };
    const onMouseUp = () => {
      if (!dragging) return;
      dragging = false;
      if (dragTimer !== null) clearTimeout(dragTimer);
      dragTimer = setTimeout(() => {
        dragTimer = null;
        collapseIfIdle();
      }, DRAG_END_COLLAPSE_DELAY_MS);
    };
    document.addEventListener('mousedown', onMouseDown, true);
    document.addEventListener('mouseup', onMouseUp, true);

    return () => {
      observer.disconnect();
      if (collapseTimer !== null) clearTimeout(collapseTimer);
      if (dragTimer !== null) clearTimeout(dragTimer);
      document.removeEventListener('mousedown', onMouseDown, true);
      document.removeEventListener('mouseup', onMouseUp, true);
    };
  }, [resizeWindow]);

  return { resizeWindow };
}
