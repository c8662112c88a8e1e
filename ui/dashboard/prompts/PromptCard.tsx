import { CheckCircle2, Ellipsis, Pencil, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { Button, cn, Popover, PopoverContent, PopoverTrigger } from '../../kit';
import type { SystemPrompt } from '../../stores/systemPrompts';

export interface PromptCardProps {
  prompt: SystemPrompt;
  isSelected: boolean;
  onSelect: (id: number) => void;
  onEdit: (prompt: SystemPrompt) => void;
  onDelete: (prompt: SystemPrompt) => void;
}

/** One stored prompt; a click selects it, its menu edits or deletes it. */
export function PromptCard({ prompt, isSelected, onSelect, onEdit, onDelete }: PromptCardProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const act = (action: (p: SystemPrompt) => void) => {
    setMenuOpen(false);
    action(prompt);
  };
  return (
    <article
      className={cn('hv-list-card', 'prompts-card', isSelected && 'hv-list-card--selected')}
      data-prompt-id={prompt.id}
      aria-current={isSelected ? 'true' : undefined}
      tabIndex={0}
      onClick={() => onSelect(prompt.id)}
      onKeyDown={(event) => {
        if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
          event.preventDefault();
          onSelect(prompt.id);
        }
      }}
    >
      <div className="prompts-card__head">
        <h3 className="prompts-card__name">{prompt.name}</h3>
        {isSelected && <CheckCircle2 className="prompts-card__check" aria-label="Selected" />}
      </div>
      <p className="prompts-card__text">{prompt.prompt}</p>
      <div className="prompts-card__footer">
        <span className="prompts-card__date">{prompt.created_at}</span>
        {/* The menu lives in a portal; clicks on its trigger must not select the card. */}
        <span onClick={(event) => event.stopPropagation()} onKeyDown={(event) => event.stopPropagation()}>
          <Popover open={menuOpen} onOpenChange={setMenuOpen}>
            <PopoverTrigger asChild>
              <Button variant="ghost" size="icon" aria-label={`Actions for ${prompt.name}`}>
                <Ellipsis />
              </Button>
            </PopoverTrigger>
            {/* Edit and Delete open a dialog: focus must not jump back to the card behind it. */}
            <PopoverContent
              align="end"
              className="prompts-menu"
              role="menu"
              onCloseAutoFocus={(event) => event.preventDefault()}
            >
              <button type="button" role="menuitem" className="prompts-menu__item" onClick={() => act(onEdit)}>
                <Pencil />
                Edit
              </button>
              <button
                type="button"
                role="menuitem"
                className="prompts-menu__item prompts-menu__item--destructive"
                onClick={() => act(onDelete)}
              >
                <Trash2 />
                Delete
              </button>
            </PopoverContent>
          </Popover>
        </span>
      </div>
    </article>
  );
}
