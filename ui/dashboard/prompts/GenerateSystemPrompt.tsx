import { Sparkles } from 'lucide-react';
import { useState } from 'react';
import { Button, Popover, PopoverContent, PopoverTrigger, Textarea } from '../../kit';
import { useGenerator } from './useGenerator';

export interface GenerateSystemPromptProps {
  onGenerate: (prompt: string, name: string) => void;
}

/** The dialog's small generator: a description in a popover, written into the form. */
export function GenerateSystemPrompt({ onGenerate }: GenerateSystemPromptProps) {
  const [open, setOpen] = useState(false);
  const { description, setDescription, isGenerating, error, setError, generate } = useGenerator(
    'Please describe what you want',
    (prompt, name) => {
      onGenerate(prompt, name);
      setOpen(false);
    },
  );

  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button variant="outline" size="sm" aria-label="Generate with AI">
          <Sparkles />
          Generate with AI
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="prompts-generate">
        <p className="prompts-generate__heading">Generate a system prompt</p>
        <p className="prompts-generate__hint">Uses your Rud Irozu AI provider. Describe the behavior you want.</p>
        <Textarea
          className="prompts-generate__input"
          placeholder="e.g., I want an AI that helps me with code reviews and focuses on best practices..."
          value={description}
          onChange={(event) => {
            setDescription(event.target.value);
            setError(null);
          }}
        />
        {error !== null && (
          <p className="prompts-error-line" role="alert">
            {error}
          </p>
        )}
        <Button
          className="prompts-generate__submit"
          disabled={description.trim() === '' || isGenerating}
          onClick={() => void generate()}
        >
          {isGenerating ? (
            <>
              <Sparkles className="prompts-pulse" />
              Generating...
            </>
          ) : (
            'Generate'
          )}
        </Button>
      </PopoverContent>
    </Popover>
  );
}
