import { Sparkles } from 'lucide-react';
import type { Dispatch, SetStateAction } from 'react';
import { Button, Input, Textarea } from '../../kit';
import { GenerateSystemPrompt } from './GenerateSystemPrompt';
import { PromptDialog } from './PromptDialog';

/** The prompt being written: with an id when an existing one is edited. */
export interface PromptForm {
  id?: number;
  name: string;
  prompt: string;
}

export const EMPTY_PROMPT_FORM: PromptForm = Object.freeze({ name: '', prompt: '' }) as PromptForm;

export interface CreateEditDialogProps {
  isOpen: boolean;
  onOpenChange: (open: boolean) => void;
  form: PromptForm;
  setForm: Dispatch<SetStateAction<PromptForm>>;
  onSave: () => void;
  onGenerate: (prompt: string, name: string) => void;
  isEditing?: boolean;
  isSaving?: boolean;
}

export function CreateEditDialog({
  isOpen,
  onOpenChange,
  form,
  setForm,
  onSave,
  onGenerate,
  isEditing = false,
  isSaving = false,
}: CreateEditDialogProps) {
  const canSave = form.name.trim() !== '' && form.prompt.trim() !== '' && !isSaving;
  const savingLabel = isEditing ? 'Updating...' : 'Creating...';
  return (
    <PromptDialog isOpen={isOpen} onOpenChange={onOpenChange} locked={isSaving} className="prompts-edit">
      {({ titleId, descriptionId }) => (
        <>
          <div className="prompts-dialog__header">
            <div>
              <h2 id={titleId} className="prompts-dialog__title">
                {isEditing ? 'Edit System Prompt' : 'Create System Prompt'}
              </h2>
              <p id={descriptionId} className="prompts-dialog__description">
                {isEditing ? 'Update your system prompt details below.' : 'Define a new AI behavior and personality.'}
              </p>
            </div>
            <GenerateSystemPrompt onGenerate={onGenerate} />
          </div>
          <div className="prompts-edit__fields">
            <label className="prompts-edit__field">
              <span className="prompts-edit__label">Name</span>
              <Input
                placeholder="e.g., Code Review Expert, Creative Writer..."
                value={form.name}
                disabled={isSaving}
                onChange={(event) => {
                  const name = event.target.value;
                  setForm((current) => ({ ...current, name }));
                }}
              />
            </label>
            <label className="prompts-edit__field">
              <span className="prompts-edit__label">System Prompt</span>
              <Textarea
                className="prompts-edit__text"
                placeholder="You are a helpful AI assistant. Be concise, accurate, and friendly in your responses..."
                value={form.prompt}
                disabled={isSaving}
                onChange={(event) => {
                  const prompt = event.target.value;
                  setForm((current) => ({ ...current, prompt }));
                }}
              />
              <span className="prompts-edit__tip">
                💡 Tip: Be specific about tone, expertise level, and response format
              </span>
            </label>
          </div>
          <div className="prompts-dialog__footer">
            <Button variant="outline" disabled={isSaving} onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button disabled={!canSave} onClick={onSave}>
              {isSaving ? (
                <>
                  <Sparkles className="prompts-pulse" />
                  {savingLabel}
                </>
              ) : isEditing ? (
                'Update'
              ) : (
                'Create'
              )}
            </Button>
          </div>
        </>
      )}
    </PromptDialog>
  );
}
