/**
 * Pieces of the screenshot button shared by the question fields: the time
 * limit of a capture and the back end's area-selection events.
 */
import { useEffect, useRef } from 'react';
import { listen, type UnlistenFn } from '../bridge';

/** Longest wait for a window capture or an area selection of the conversation view. */
export const SCREEN_CAPTURE_TIMEOUT_MS = 20_000;
export const SCREEN_CAPTURE_TIMEOUT_MESSAGE =
  'Screenshot timed out. Click the app with your question (Chrome, VS Code, etc.), then try again.';

export const CAPTURE_FAILED_MESSAGE = 'Failed to capture screenshot. Please try again.';

/**
 * Settles like `pending` if it settles within `ms`; otherwise fails with an
 * error carrying `message`. The operation itself goes on; its late result is
 * dropped.
 */
export function withTimeout<T>(pending: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    pending.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

export interface SelectionEventHandlers {
  /** `captured-selection`: the picture of the selected area. */
  onSelection: (image: string) => void;
  /** `capture-closed`: the user closed the selection. */
  onClosed: () => void;
}

/**
 * Listens to the area selection's results while mounted. Both events reach
 * every window; the handlers decide whether this one asked.
 */
export function useSelectionEvents(handlers: SelectionEventHandlers): void {
  const latest = useRef(handlers);
  useEffect(() => {
    latest.current = handlers;
  });

  useEffect(() => {
    let mounted = true;
    const unlistens: UnlistenFn[] = [];
    const keep = (unlisten: UnlistenFn) => {
      if (mounted) unlistens.push(unlisten);
      else unlisten();
    };
    const failed = (error: unknown) => console.error('Failed to listen for the area selection:', error);
    listen<unknown>('captured-selection', ({ payload }) => {
      if (typeof payload !== 'string' || payload === '') {
        console.warn('Ignoring an area selection without a picture');
        return;
      }
      latest.current.onSelection(payload);
    }).then(keep, failed);
    listen<unknown>('capture-closed', () => latest.current.onClosed()).then(keep, failed);
    return () => {
      mounted = false;
      for (const unlisten of unlistens.splice(0)) unlisten();
    };
  }, []);
}
