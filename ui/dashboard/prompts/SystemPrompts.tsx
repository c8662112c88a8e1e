import { Plus, Search, WandSparkles } from 'lucide-react';
import { useMemo, useState } from 'react';
import { Button, Input } from '../../kit';
import { useSystemPrompts } from '../../stores/hooks';
import type { SystemPrompt } from '../../stores/systemPrompts';
import { Empty, PageLayout } from '../frame';
import { CreateEditDialog, EMPTY_PROMPT_FORM, type PromptForm } from './CreateEditDialog';
import { DeleteSystemPrompt } from './DeleteSystemPrompt';
import { PromptCard } from './PromptCard';
import { PromptGeneratorPanel } from './PromptGeneratorPanel';
import './prompts.css';

export interface SystemPromptsProps {
  /** Makes a text the window's active system prompt. */
  setSystemPrompt: (prompt: string) => void;
}

function matches(prompt: SystemPrompt, search: string): boolean {
  const needle = search.toLowerCase();
  return prompt.name.toLowerCase().includes(needle) || prompt.prompt.toLowerCase().includes(needle);
}

/** The user's system prompts: list, search, create, edit, delete, select and generate. */
export function SystemPrompts({ setSystemPrompt }: SystemPromptsProps) {
  const {
    prompts,
    isLoading,
    error,
    selectedPromptId,
    createPrompt,
    updatePrompt,
    deletePrompt,
    clearError,
    handleSelectPrompt,
  } = useSystemPrompts(setSystemPrompt);
  const [search, setSearch] = useState('');
  const [isDialogOpen, setIsDialogOpen] = useState(false);
  const [isDeleteOpen, setIsDeleteOpen] = useState(false);
  const [isSaving, setIsSaving] = useState(false);
  const [form, setForm] = useState<PromptForm>(EMPTY_PROMPT_FORM);

  // The store lists newest first; the page shows the oldest first.
  const shown = useMemo(() => prompts.filter((p) => matches(p, search)).reverse(), [prompts, search]);

  const openCreate = () => {
    setForm(EMPTY_PROMPT_FORM);
    setIsDialogOpen(true);
  };
  const openEdit = (prompt: SystemPrompt) => {
    setForm({ id: prompt.id, name: prompt.name, prompt: prompt.prompt });
    setIsDialogOpen(true);
  };
  const openDelete = (prompt: SystemPrompt) => {
    setForm({ id: prompt.id, name: prompt.name, prompt: prompt.prompt });
    setIsDeleteOpen(true);
  };
  // A generated prompt is always a new one, even when it was asked for while editing.
  const showGenerated = (prompt: string, name: string) => {
    setForm({ name, prompt });
    setIsDialogOpen(true);
  };

  const save = async () => {
    setIsSaving(true);
    clearError();
    try {
      if (form.id !== undefined) {
        await updatePrompt(form.id, { name: form.name, prompt: form.prompt });
      } else {
        const created = await createPrompt({ name: form.name, prompt: form.prompt });
        handleSelectPrompt(created.id);
      }
      setForm(EMPTY_PROMPT_FORM);
      setIsDialogOpen(false);
    } catch (failure) {
      console.error('Failed to save prompt:', failure);
    } finally {
      setIsSaving(false);
    }
  };

  const remove = async (id: number) => {
    await deletePrompt(id);
    setForm(EMPTY_PROMPT_FORM);
    setIsDeleteOpen(false);
  };

  return (
    <PageLayout title="System Prompts" description="Manage your AI behavior profiles and create new ones">
      <div className="dashboard-stack dashboard-stack--spacious">
        {error !== null && (
          <div className="prompts-page__error" role="alert">
            {error}
          </div>
        )}
        <PromptGeneratorPanel onGenerated={showGenerated} />
        <div className="prompts-page__toolbar">
          <div className="dashboard-search prompts-page__search">
            <Search />
            <Input
              type="search"
              aria-label="Search system prompts"
              placeholder="Search system prompts..."
              value={search}
              onChange={(event) => setSearch(event.target.value)}
            />
          </div>
          <Button onClick={openCreate}>
            <Plus />
            Create New
          </Button>
        </div>
        {shown.length === 0 ? (
          <Empty
            icon={<WandSparkles />}
            title="No prompts found"
            description="Create a new prompt to get started"
            isLoading={isLoading}
          />
        ) : (
          <div className="prompts-page__grid">
            {shown.map((prompt) => (
              <PromptCard
                key={prompt.id}
                prompt={prompt}
                isSelected={prompt.id === selectedPromptId}
                onSelect={handleSelectPrompt}
                onEdit={openEdit}
                onDelete={openDelete}
              />
            ))}
          </div>
        )}
      </div>
      <CreateEditDialog
        isOpen={isDialogOpen}
        onOpenChange={setIsDialogOpen}
        form={form}
        setForm={setForm}
        onSave={() => void save()}
        onGenerate={showGenerated}
        isEditing={form.id !== undefined}
        isSaving={isSaving}
      />
      <DeleteSystemPrompt
        isOpen={isDeleteOpen}
        onOpenChange={setIsDeleteOpen}
        promptId={form.id}
        promptName={form.name}
        onDelete={remove}
      />
    </PageLayout>
  );
}
