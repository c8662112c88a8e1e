/**
 * Keeps the overlay window's size in step with what the bar shows: on every
 * change of what is open, on each customisation broadcast, after the bar's
 * frame settles (collapse), and while a typed-question panel grows (expand).
 * Nothing happens while a resize gesture runs.
 */
import { useEffect, useRef, type RefObject } from 'react';
import { listen, type UnlistenFn } from '../../bridge';
import type { OverlayDimensions } from '../../settings/overlayCustomization';
import { applyOverlayWindowSize, isOverlayResizing, shouldKeepOverlayExpanded } from '../sizing';

export const OVERLAY_CUSTOMIZATION_CHANGED = 'overlay-customization-changed';

/** Quiet time of the bar's frame before the collapse check. */
export const COLLAPSE_CHECK_DELAY_MS = 150;

export interface OverlayWindowSizingInput {
  frameRef: RefObject<HTMLElement | null>;
  dimensions: OverlayDimensions;
  capturing: boolean;
  /** The interview controller's panel flag. */
  isPopoverOpen: boolean;
  listenPanelExpanded: boolean;
  completionOpen: boolean;
  wantsExpanded: boolean;
  isHidden: boolean;
}

function applySize(expanded: boolean): void {
  if (isOverlayResizing()) return;
  applyOverlayWindowSize(expanded).catch((error: unknown) => console.error('Failed to resize window:', error));
}

function observeFrame(frame: HTMLElement, onChange: () => void): () => void {
  if (typeof ResizeObserver === 'undefined') return () => undefined;
  const observer = new ResizeObserver(onChange);
  observer.observe(frame);
  return () => observer.disconnect();
}

export function useOverlayWindowSizing(input: OverlayWindowSizingInput): void {
  const { frameRef, dimensions, capturing, isPopoverOpen, listenPanelExpanded, completionOpen, isHidden } = input;
  const { width, collapsedHeight, expandedHeight } = dimensions;
  const latest = useRef(input);
  useEffect(() => {
    latest.current = input;
  });

  // 1. What is open changed, or the stored size.
  useEffect(() => {
    applySize(latest.current.wantsExpanded);
  }, [width, collapsedHeight, expandedHeight, capturing, isPopoverOpen, listenPanelExpanded, completionOpen]);

  // 2. The customisation changed here or in the dashboard: the stored record is read, not the payload.
  useEffect(() => {
    let mounted = true;
    let stop: UnlistenFn | null = null;
    listen<unknown>(OVERLAY_CUSTOMIZATION_CHANGED, () => applySize(latest.current.wantsExpanded)).then(
      (unlisten) => (mounted ? (stop = unlisten) : unlisten()),
      (error: unknown) => console.error('Failed to listen for overlay customization changes:', error),
    );
    return () => {
      mounted = false;
      stop?.();
    };
  }, []);

  // 3. The frame settled: collapse unless something is open. An open
  // popover (the update popover) counts too: expanding the window for it
  // changes the frame's width, and collapsing then would cut it off.
  useEffect(() => {
    const frame = frameRef.current;
    if (frame === null) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const check = () => {
      const now = latest.current;
      if (frame.dataset.expanded === 'true' || now.completionOpen || now.wantsExpanded || now.isHidden) return;
      if (shouldKeepOverlayExpanded()) return;
      applySize(false);
    };
    const stop = observeFrame(frame, () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        check();
      }, COLLAPSE_CHECK_DELAY_MS);
    });
    check();
    return () => {
      stop();
      if (timer !== null) clearTimeout(timer);
    };
  }, [frameRef, isHidden, capturing, listenPanelExpanded, collapsedHeight, completionOpen]);

  // 4. A typed-question panel is open: follow its growth.
  useEffect(() => {
    const frame = frameRef.current;
    if (!completionOpen || frame === null) return;
    const stop = observeFrame(frame, () => applySize(true));
    applySize(true);
    return stop;
  }, [frameRef, completionOpen, width, expandedHeight, collapsedHeight]);
}
