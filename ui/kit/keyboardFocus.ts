import type React from 'react';
import { ensureKeyboardFocus, insideShell } from '../bridge';

let pending: Promise<void> | null = null;

/**
 * Tells the back end whether the overlay's text input holds the keyboard.
 * Taking it waits for the next frame, so the input is on screen; one request
 * at a time, and giving it up waits for a request under way. Outside the
 * program's shell there is no keyboard to ask for, and nothing happens.
 */
export async function ensureOverlayKeyboardFocus(active: boolean): Promise<void> {
  if (!insideShell()) return;
  if (active) {
    pending ??= new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))
      .then(() => ensureKeyboardFocus({ active: true }))
      .then(() => undefined)
      .finally(() => {
        pending = null;
      });
    return pending;
  }
  if (pending !== null) await pending.catch(() => undefined);
  await ensureKeyboardFocus({ active: false });
}

export const KEYBOARD_RELEASE_DELAY_MS = 200;

let releaseTimer: ReturnType<typeof setTimeout> | null = null;
let releaseGeneration = 0;

function isTextField(element: Element | null): boolean {
  return element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement;
}

/** Cancels a scheduled release; a release already under way sees the new generation and stops. */
export function cancelKeyboardRelease(): void {
  releaseGeneration += 1;
  if (releaseTimer !== null) clearTimeout(releaseTimer);
  releaseTimer = null;
}

/**
 * Gives the keyboard back shortly after a field loses focus, unless focus
 * went to another text field meanwhile: moving between fields must not make
 * the overlay drop and retake the keyboard.
 */
export function scheduleKeyboardRelease(): void {
  if (releaseTimer !== null) clearTimeout(releaseTimer);
  const generation = releaseGeneration;
  releaseTimer = setTimeout(() => {
    releaseTimer = null;
    if (generation !== releaseGeneration || isTextField(document.activeElement)) return;
    ensureOverlayKeyboardFocus(false).catch((error: unknown) =>
      console.error('Failed to release overlay keyboard focus:', error),
    );
  }, KEYBOARD_RELEASE_DELAY_MS);
}

export interface KeyboardFocusHandlers<E extends HTMLElement> {
  onFocus?: (event: React.FocusEvent<E>) => void;
  onPointerDown?: (event: React.PointerEvent<E>) => void;
  onBlur?: (event: React.FocusEvent<E>) => void;
}

/**
 * Handlers for a text field in a window that cannot take the keyboard by
 * itself (the overlay): focusing asks the back end for the keyboard and puts
 * the caret back once it is granted.
 */
export function bindOverlayKeyboardFocusHandlers<E extends HTMLElement>(
  handlers: KeyboardFocusHandlers<E> = {},
): Required<KeyboardFocusHandlers<E>> {
  return {
    onFocus: (event) => {
      handlers.onFocus?.(event);
      if (!insideShell()) return;
      const element = event.currentTarget;
      cancelKeyboardRelease();
      ensureOverlayKeyboardFocus(true).then(
        () => {
          if (element.isConnected && document.activeElement !== element) element.focus();
        },
        (error: unknown) => console.error('Failed to focus overlay input:', error),
      );
    },
    onPointerDown: (event) => {
      handlers.onPointerDown?.(event);
    },
    onBlur: (event) => {
      handlers.onBlur?.(event);
      if (insideShell()) scheduleKeyboardRelease();
    },
  };
}
