import { invoke } from '../bridge';

let pending: Promise<void> | null = null;

/**
 * Tells the back end whether the overlay's text input holds the keyboard.
 * Taking it waits for the next frame, so the input is on screen; one request
 * at a time, and giving it up waits for a request under way.
 */
export async function ensureOverlayKeyboardFocus(active: boolean): Promise<void> {
  if (active) {
    pending ??= new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))
      .then(() => invoke('ensure_keyboard_focus', { active: true }))
      .then(() => undefined)
      .finally(() => {
        pending = null;
      });
    return pending;
  }
  if (pending !== null) await pending.catch(() => undefined);
  await invoke('ensure_keyboard_focus', { active: false });
}
