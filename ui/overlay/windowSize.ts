/**
 * The overlay window's size, measured from the page.
 *
 * The overlay has no native frame and cannot be resized by the desktop: the
 * page measures the bar and the panel that is open and asks the back end for a
 * window of that size (CSS pixels, applied as logical pixels), then centres
 * the window horizontally on its monitor (physical pixels).
 */
import { setWindowHeight, windowCurrentMonitor, windowOuterPosition, windowOuterSize, windowSetPosition } from '../bridge';
import { getOverlayCustomizationState, OVERLAY_DIMENSION_LIMITS } from '../settings/overlayCustomization';

/** The gap between the bar and a panel that is not inside the bar. */
export const OVERLAY_LISTEN_POPOVER_OFFSET = 8;

const MIN_COLLAPSED_WINDOW_HEIGHT = 100;

/** The markers the overlay's views put on their elements. */
export const OVERLAY_SLOTS = Object.freeze({
  panel: 'overlay-panel',
  listenPopover: 'overlay-listen-popover',
  completionPanels: ['overlay-completion-panel', 'overlay-message-history-panel', 'overlay-files-panel'] as const,
});

/** What the UI primitives wrap around an open popover, menu or select list. */
// Radix popovers, menus and select lists, and the guided tour's popover.
const FLOATING_CONTENT_SELECTOR = '[data-radix-popper-content-wrapper], .hv-tour-popover';

const slot = (name: string) => `[data-slot="${name}"]`;
const COMPLETION_SELECTOR = OVERLAY_SLOTS.completionPanels.map(slot).join(', ');

function barFrame(): HTMLElement | null {
  return document.querySelector<HTMLElement>(slot(OVERLAY_SLOTS.panel));
}

function listenPopover(): HTMLElement | null {
  return document.querySelector<HTMLElement>(slot(OVERLAY_SLOTS.listenPopover));
}

function storedDimensions() {
  return getOverlayCustomizationState().dimensions;
}

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** The bar frame's height in whole pixels; the stored collapsed height when there is no bar. */
export function measureOverlayContentHeight(): number {
  const frame = barFrame();
  return frame === null ? storedDimensions().collapsedHeight : Math.ceil(frame.getBoundingClientRect().height);
}

/** The bar frame's width in whole pixels; the stored width when there is no bar. */
export function measureOverlayContentWidth(): number {
  const frame = barFrame();
  return frame === null ? storedDimensions().width : Math.ceil(frame.getBoundingClientRect().width);
}

/** The listen panel's height in whole pixels; the stored expanded height when it is not shown. */
export function measureOverlayListenPopoverHeight(): number {
  const element = listenPopover();
  return element === null ? storedDimensions().expandedHeight : Math.ceil(element.getBoundingClientRect().height);
}

/**
 * The listen panel's height for the window: the stored height, never below
 * the expanded limit nor above the stored height or the limit. For every
 * stored height within the limits this is the stored height itself.
 */
export function resolveOverlayListenPopoverHeight(measured: number, stored = storedDimensions().expandedHeight): number {
  const limits = OVERLAY_DIMENSION_LIMITS.expandedHeight;
  return clamp(Math.max(measured, stored), limits.min, Math.min(stored, limits.max));
}

export function minCollapsedOverlayWindowHeight(): number {
  return MIN_COLLAPSED_WINDOW_HEIGHT;
}

/** The bar, the gap and the listen panel: 108 + the stored expanded height. */
export function minExpandedOverlayWindowHeight(): number {
  return MIN_COLLAPSED_WINDOW_HEIGHT + OVERLAY_LISTEN_POPOVER_OFFSET + resolveOverlayListenPopoverHeight(0);
}

/** The bar shows the interview panel. */
export function isOverlayInterviewExpanded(): boolean {
  return barFrame()?.dataset.expanded === 'true';
}

/** A typed-question panel (answer, history or files) is on the page. */
export function isOverlayCompletionExpanded(): boolean {
  return document.querySelector(COMPLETION_SELECTOR) !== null;
}

export function isListenPanelInline(): boolean {
  const frame = barFrame();
  const element = listenPopover();
  return frame !== null && element !== null && frame.contains(element);
}

export function isCompletionPanelInline(): boolean {
  return barFrame()?.querySelector(COMPLETION_SELECTOR) != null;
}

/**
 * Whether the overlay must stay expanded: a panel is open, a popover, menu,
 * select list or tour step is open anywhere, or the stealth-off confirmation is shown.
 */
export function shouldKeepOverlayExpanded(): boolean {
  return (
    isOverlayInterviewExpanded() ||
    isOverlayCompletionExpanded() ||
    document.querySelector(FLOATING_CONTENT_SELECTOR) !== null ||
    document.documentElement.dataset.stealthConfirm === 'open'
  );
}

/** The width rounded and within the limits; the height rounded and at least `minHeight`. */
export function clampOverlayWindowSize(
  width: number,
  height: number,
  minHeight: number,
): { width: number; height: number } {
  const limits = OVERLAY_DIMENSION_LIMITS.width;
  return { width: clamp(Math.round(width), limits.min, limits.max), height: Math.max(minHeight, Math.round(height)) };
}

/**
 * Centres the window horizontally on its current monitor, at `y` or where it
 * is now. Physical pixels, from the monitor's own origin, so that an overlay
 * on a second monitor stays there. Without a monitor nothing moves.
 */
export async function recenterOverlayWindow(y?: number): Promise<void> {
  const [position, size, monitor] = await Promise.all([windowOuterPosition(), windowOuterSize(), windowCurrentMonitor()]);
  if (monitor === null) return;
  const x = monitor.position.x + Math.round((monitor.size.width - size.width) / 2);
  await windowSetPosition({ x, y: Math.round(y ?? position.y) });
}

export interface OverlayWindowDimensionsOptions {
  expanded?: boolean;
  /** Re-centre after resizing; true unless exactly false. */
  recenter?: boolean;
  /** The window's y for the re-centring, physical pixels; where it is now when absent. */
  positionY?: number;
}

/** Sends a clamped window size, then re-centres. Failures are logged, never thrown. */
export async function applyOverlayWindowDimensions(
  width: number,
  height: number,
  options: OverlayWindowDimensionsOptions = {},
): Promise<void> {
  await sendOverlayWindowSize(
    width,
    height,
    () => (options.expanded ? minExpandedOverlayWindowHeight() : minCollapsedOverlayWindowHeight()),
    options,
  );
}

/**
 * `applyOverlayWindowDimensions` with the lowest height given by the caller.
 * A resize gesture uses its own: the stored expanded height it is changing
 * must not hold the window at its old size while the user shrinks it.
 */
export async function sendOverlayWindowSize(
  width: number,
  height: number,
  minHeight: () => number,
  options: Pick<OverlayWindowDimensionsOptions, 'recenter' | 'positionY'>,
): Promise<void> {
  try {
    const size = clampOverlayWindowSize(width, height, minHeight());
    await setWindowHeight({ height: size.height, width: size.width });
    if (options.recenter !== false) await recenterOverlayWindow(options.positionY);
  } catch (error) {
    console.error('Failed to apply overlay window dimensions:', error);
  }
}

/**
 * The window size for the collapsed bar or the expanded overlay, from what
 * the page shows now. Collapsed, the width is the bar's own: a stored width
 * changed meanwhile shows at the next expansion.
 */
export function overlayWindowSizeFor(expanded: boolean): { width: number; height: number } {
  const { width: storedWidth } = storedDimensions();
  const contentHeight = measureOverlayContentHeight();
  if (!expanded) {
    return {
      width: Math.max(measureOverlayContentWidth(), OVERLAY_DIMENSION_LIMITS.width.min),
      height: Math.max(contentHeight, MIN_COLLAPSED_WINDOW_HEIGHT),
    };
  }
  const minHeight = minExpandedOverlayWindowHeight();
  if (isListenPanelInline() || isCompletionPanelInline()) {
    return { width: storedWidth, height: Math.max(contentHeight, minHeight) };
  }
  const panel = resolveOverlayListenPopoverHeight(measureOverlayListenPopoverHeight());
  return { width: storedWidth, height: Math.max(contentHeight + OVERLAY_LISTEN_POPOVER_OFFSET + panel, minHeight) };
}
