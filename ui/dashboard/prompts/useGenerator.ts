import { useState } from 'react';
import { failureText, generateSystemPromptWithProvider } from './generator';

/**
 * A description typed by the user, drafted into a prompt by the AI provider:
 * `emptyText` is the error shown for a blank description; `onGenerated` gets
 * the drafted prompt and its name, after which the description is cleared.
 */
export function useGenerator(emptyText: string, onGenerated: (prompt: string, name: string) => void) {
  const [description, setDescription] = useState('');
  const [isGenerating, setIsGenerating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const generate = async () => {
    if (description.trim() === '') {
      setError(emptyText);
      return;
    }
    setIsGenerating(true);
    setError(null);
    try {
      const generated = await generateSystemPromptWithProvider(description);
      onGenerated(generated.system_prompt, generated.prompt_name);
      setDescription('');
    } catch (failure) {
      console.error('Error generating system prompt:', failure);
      setError(failureText(failure, 'Failed to generate prompt'));
    } finally {
      setIsGenerating(false);
    }
  };

  return { description, setDescription, isGenerating, error, setError, generate };
}
