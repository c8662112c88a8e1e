/** The element that scrolls inside an overlay panel. */

const VIEWPORT_ATTRIBUTE = 'data-overlay-scroll-viewport';
const KIT_VIEWPORT_SELECTOR = '[data-slot="scroll-area-viewport"]';

/**
 * The panel's scroll viewport: the panel's element itself when it is marked
 * as one, else its marked descendant, else the kit's scroll-area viewport
 * inside it; null when there is none.
 */
export function scrollViewportOf(element: HTMLElement | null): HTMLElement | null {
  if (element === null) return null;
  if (element.hasAttribute(VIEWPORT_ATTRIBUTE)) return element;
  return (
    element.querySelector<HTMLElement>(`[${VIEWPORT_ATTRIBUTE}]`) ??
    element.querySelector<HTMLElement>(KIT_VIEWPORT_SELECTOR)
  );
}
