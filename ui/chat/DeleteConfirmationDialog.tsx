import { useEffect } from 'react';
import { Button } from '../kit';
import './chat.css';

export interface DeleteConfirmationDialogProps {
  /** The id of the conversation waiting for confirmation; nothing is shown without one. */
  deleteConfirm: string | null | undefined;
  cancelDelete: () => void;
  confirmDelete: () => void | Promise<void>;
}

/** Asks before a conversation is deleted. */
export function DeleteConfirmationDialog({ deleteConfirm, cancelDelete, confirmDelete }: DeleteConfirmationDialogProps) {
  const open = deleteConfirm != null;

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') cancelDelete();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, cancelDelete]);

  if (!open) return null;
  return (
    <div className="hv-chat-dialog__backdrop">
      <div
        className="hv-chat-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="delete-conversation-title"
        aria-describedby="delete-conversation-text"
      >
        <h2 id="delete-conversation-title" className="hv-chat-dialog__title">
          Delete Conversation
        </h2>
        <p id="delete-conversation-text" className="hv-chat-dialog__text">
          Are you sure you want to delete this conversation? This action cannot be undone.
        </p>
        <div className="hv-chat-dialog__actions">
          <Button variant="outline" autoFocus onClick={cancelDelete}>
            Cancel
          </Button>
          <Button variant="destructive" onClick={() => void confirmDelete()}>
            Delete
          </Button>
        </div>
      </div>
    </div>
  );
}
