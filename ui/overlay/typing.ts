/**
 * Whether a key press belongs to a field the user is typing in, so that the
 * overlay's own keys (shortcuts, arrow scrolling) leave it alone.
 */

function isEditableAttribute(value: string | null): boolean {
  return value === '' || value === 'true';
}

/** An enabled, writable input or text area, or content editable in place. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) {
    return !target.disabled && !target.readOnly;
  }
  if (target.isContentEditable) return true;
  if (isEditableAttribute(target.getAttribute('contenteditable'))) return true;
  return target.closest('[contenteditable=""], [contenteditable="true"]') !== null;
}

interface KeyEventLike {
  key: string;
  target: EventTarget | null;
}

/** A global key handler leaves the event alone; never when `enabled` is exactly false. */
export function shouldBypassGlobalKeydown(event: KeyEventLike, options: { enabled?: boolean } = {}): boolean {
  if (options.enabled === false) return false;
  return isTypingTarget(event.target);
}

/** Arrow scrolling leaves the event alone: a typing target, or not the up or down arrow. */
export function shouldBypassArrowScroll(event: KeyEventLike): boolean {
  return isTypingTarget(event.target) || (event.key !== 'ArrowDown' && event.key !== 'ArrowUp');
}
