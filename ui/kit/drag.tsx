import { GripVertical } from 'lucide-react';
import type { MouseEvent } from 'react';
import { windowStartDragging } from '../bridge';
import { cn } from './cn';

/** The attribute that marks an element as a window-drag region for the shell. */
export const DRAG_REGION_ATTRIBUTE = 'data-halvore-drag-region';

/** On a primary-button press, asks the shell to move the window with the pointer. */
export function handleOverlayDragMouseDown(event: MouseEvent, enabled = true): void {
  if (!enabled || event.button !== 0) return;
  windowStartDragging().catch((error: unknown) => {
    console.error('Failed to start overlay drag:', error);
  });
}

export function DragButton({ className }: { className?: string }) {
  return (
    <button
      type="button"
      aria-label="Drag overlay"
      title="Drag to move"
      {...{ [DRAG_REGION_ATTRIBUTE]: '' }}
      className={cn('hv-overlay-action', 'hv-overlay-action--icon-only', 'hv-overlay-drag-handle', className)}
      onMouseDown={(event) => handleOverlayDragMouseDown(event)}
    >
      <GripVertical className="hv-overlay-action__icon" />
    </button>
  );
}
