/**
 * The prompt generator: the user describes the assistant they want and the
 * service writes a named system prompt for it, answered as one JSON object.
 */
import { fetchAIResponse } from '../../answers/answer';

export interface GeneratedPrompt {
  prompt_name: string;
  system_prompt: string;
}

export const GENERATOR_SYSTEM_PROMPT = [
  'You write system prompts for AI assistants.',
  '',
  "Given the user's description, respond with ONLY a JSON object (no markdown fences, no commentary) in this exact shape:",
  JSON.stringify({
    prompt_name: 'Short Title 3-6 Words',
    system_prompt: 'Full system prompt text for the assistant',
  }),
  '',
  'The system_prompt should be clear, actionable, and ready to use as a system message.',
].join('\n');

/** Every chunk of a text stream joined, trimmed. */
export async function collectTextFromStream(stream: AsyncIterable<string>): Promise<string> {
  let text = '';
  for await (const chunk of stream) text += chunk;
  return text.trim();
}

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

/**
 * The prompt in the model's answer: the span from the first "{" to the last
 * "}" read as JSON, so text around one object is tolerated.
 */
export function parseGeneratedPrompt(text: string): GeneratedPrompt {
  const trimmed = text.trim();
  const start = trimmed.indexOf('{');
  const end = trimmed.lastIndexOf('}');
  if (start === -1 || end < start) throw new Error('Model did not return JSON. Try again or rephrase your request.');
  let parsed: unknown;
  try {
    parsed = JSON.parse(trimmed.slice(start, end + 1));
  } catch {
    throw new Error('Could not parse model output as JSON.');
  }
  const record = typeof parsed === 'object' && parsed !== null ? (parsed as Record<string, unknown>) : {};
  const promptName = trimmedText(record.prompt_name);
  const systemPrompt = trimmedText(record.system_prompt);
  if (promptName === '' || systemPrompt === '') throw new Error('Model JSON missing prompt_name or system_prompt.');
  return { prompt_name: promptName, system_prompt: systemPrompt };
}

/** Asks the service for a prompt matching the description; fails with a text for the user. */
export async function generateSystemPromptWithProvider(
  description: string,
  signal?: AbortSignal,
): Promise<GeneratedPrompt> {
  const text = await collectTextFromStream(
    fetchAIResponse({
      systemPrompt: GENERATOR_SYSTEM_PROMPT,
      userMessage: description.trim(),
      history: [],
      imagesBase64: [],
      rawSystemPrompt: true,
      signal,
    }),
  );
  if (text === '') throw new Error('Empty response from AI provider.');
  return parseGeneratedPrompt(text);
}

/** The text of a failure, or the fallback when it has none. */
export function failureText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message !== '') return error.message;
  if (typeof error === 'string' && error !== '') return error;
  return fallback;
}
