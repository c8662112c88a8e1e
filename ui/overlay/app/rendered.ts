/**
 * What the overlay bar last rendered: its interview controller and its
 * question hook, for checks that drive the real window from outside.
 */
import type { SystemAudio } from '../../interview/useSystemAudio';
import type { Completion } from '../useCompletion';

export interface RenderedOverlay {
  systemAudio: SystemAudio;
  completion: Completion;
}

let rendered: RenderedOverlay | null = null;
const listeners = new Set<(overlay: RenderedOverlay) => void>();

export function publishRendered(systemAudio: SystemAudio, completion: Completion): () => void {
  const current: RenderedOverlay = { systemAudio, completion };
  rendered = current;
  for (const listener of [...listeners]) listener(current);
  return () => {
    if (rendered === current) rendered = null;
  };
}

/** The bar as last rendered; null while none is mounted. */
export function renderedOverlay(): RenderedOverlay | null {
  return rendered;
}

/** Calls `listener` after each render of the bar; returns the removal. */
export function onOverlayRendered(listener: (overlay: RenderedOverlay) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
