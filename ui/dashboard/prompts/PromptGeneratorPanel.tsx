import { Sparkles, WandSparkles } from 'lucide-react';
import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle, Textarea } from '../../kit';
import { getSelectedAiProvider } from '../../settings/providers';
import { useGenerator } from './useGenerator';

export interface PromptGeneratorPanelProps {
  onGenerated: (prompt: string, name: string) => void;
}

function selectedProviderId(): string {
  const id = getSelectedAiProvider()?.selectedProvider.provider ?? '';
  return id === '' ? 'your' : id;
}

/** The page's generator: a description of the wanted behaviour, drafted into a prompt to review. */
export function PromptGeneratorPanel({ onGenerated }: PromptGeneratorPanelProps) {
  const { description, setDescription, isGenerating, error, generate } = useGenerator(
    'Describe the behavior you want first.',
    onGenerated,
  );

  return (
    <Card className="prompts-panel">
      <CardHeader>
        <CardTitle className="prompts-panel__title">
          <WandSparkles />
          AI prompt generator
        </CardTitle>
        <CardDescription>
          Describe how you want the assistant to behave during interviews. We will draft a system prompt you can save and
          refine.
        </CardDescription>
      </CardHeader>
      <CardContent className="prompts-panel__body">
        <Textarea
          className="prompts-panel__input"
          aria-label="Describe the assistant"
          placeholder="e.g., Help me answer system design questions concisely. Prefer trade-offs and real examples from my resume. Keep answers under 90 seconds when spoken aloud."
          value={description}
          onChange={(event) => setDescription(event.target.value)}
        />
        {error !== null && (
          <p className="prompts-error-line" role="alert">
            {error}
          </p>
        )}
        <div className="prompts-panel__footer">
          <Button disabled={description.trim() === '' || isGenerating} onClick={() => void generate()}>
            {isGenerating ? (
              <>
                <Sparkles className="prompts-pulse" />
                Generating…
              </>
            ) : (
              <>
                <Sparkles />
                Generate system prompt
              </>
            )}
          </Button>
          <p className="prompts-panel__hint">Uses {selectedProviderId()} AI provider from Rud Irozu.</p>
        </div>
      </CardContent>
    </Card>
  );
}
