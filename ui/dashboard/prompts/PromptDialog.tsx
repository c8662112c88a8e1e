import { useEffect, useId, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { cn } from '../../kit';

export interface PromptDialogProps {
  isOpen: boolean;
  onOpenChange: (open: boolean) => void;
  /** While true, neither Escape nor a press outside closes the dialog. */
  locked?: boolean;
  role?: 'dialog' | 'alertdialog';
  className?: string;
  children: (ids: { titleId: string; descriptionId: string }) => ReactNode;
}

/** The modal frame of the prompts page's dialogs, over a dimmed page. */
export function PromptDialog({
  isOpen,
  onOpenChange,
  locked = false,
  role = 'dialog',
  className,
  children,
}: PromptDialogProps) {
  const titleId = useId();
  const descriptionId = useId();

  useEffect(() => {
    if (!isOpen || locked) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onOpenChange(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isOpen, locked, onOpenChange]);

  if (!isOpen) return null;
  return createPortal(
    <div
      className="prompts-dialog__backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !locked) onOpenChange(false);
      }}
    >
      <div
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={descriptionId}
        className={cn('prompts-dialog', className)}
      >
        {children({ titleId, descriptionId })}
      </div>
    </div>,
    document.body,
  );
}
