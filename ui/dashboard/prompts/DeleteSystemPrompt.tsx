import { TriangleAlert } from 'lucide-react';
import { useState } from 'react';
import { Button } from '../../kit';
import { PromptDialog } from './PromptDialog';

export interface DeleteSystemPromptProps {
  isOpen: boolean;
  onOpenChange: (open: boolean) => void;
  promptId?: number;
  promptName: string;
  onDelete: (id: number) => Promise<void>;
}

/** Asks before a prompt is deleted; stays open when the deletion fails. */
export function DeleteSystemPrompt({ isOpen, onOpenChange, promptId, promptName, onDelete }: DeleteSystemPromptProps) {
  const [isDeleting, setIsDeleting] = useState(false);

  const remove = async () => {
    if (promptId === undefined) return;
    setIsDeleting(true);
    try {
      await onDelete(promptId);
      onOpenChange(false);
    } catch (failure) {
      console.error('Failed to delete system prompt:', failure);
    } finally {
      setIsDeleting(false);
    }
  };

  return (
    <PromptDialog
      isOpen={isOpen}
      onOpenChange={onOpenChange}
      locked={isDeleting}
      role="alertdialog"
      className="prompts-delete"
    >
      {({ titleId, descriptionId }) => (
        <>
          <div className="prompts-delete__head">
            <span className="prompts-delete__icon">
              <TriangleAlert />
            </span>
            <h2 id={titleId} className="prompts-dialog__title">
              Delete System Prompt
            </h2>
          </div>
          <div id={descriptionId} className="prompts-dialog__description">
            <p>Are you sure you want to delete &quot;{promptName}&quot;?</p>
            <p>This action cannot be undone. This will permanently delete the system prompt from the database.</p>
          </div>
          <div className="prompts-dialog__footer">
            <Button variant="outline" disabled={isDeleting} onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button variant="destructive" disabled={isDeleting} onClick={() => void remove()}>
              {isDeleting ? 'Deleting...' : 'Delete'}
            </Button>
          </div>
        </>
      )}
    </PromptDialog>
  );
}
