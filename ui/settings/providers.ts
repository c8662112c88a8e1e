/**
 * Request templates of AI and speech providers, written as cURL command
 * lines with {{NAME}} placeholders. Answers and transcriptions go through the
 * program's own service; the templates are carried as data: listed, selected
 * and remembered.
 */
import { parseCurlCommand } from './curl';
import { isObject, readJson } from './records';
import { STORAGE_KEYS } from './storage';
import {
  NATIVE_STT_LOCALE_AUTO,
  NATIVE_STT_LOCALE_VARIABLE,
  SPEECH_TO_TEXT_PROVIDERS,
  type SpeechProvider,
} from '../interview/engines';

export { NATIVE_STT_LOCALE_AUTO, NATIVE_STT_LOCALE_VARIABLE };

export interface ProviderTemplate {
  id: string;
  curl: string;
  responseContentPath: string;
  streaming: boolean;
  isCustom?: boolean;
  name?: string;
}

export interface ProviderSelection {
  provider: string;
  variables: Record<string, string>;
}

/** Placeholders the system fills itself; every other one is the user's to fill. */
export const SYSTEM_PLACEHOLDERS: readonly string[] = Object.freeze(['SYSTEM_PROMPT', 'TEXT', 'IMAGE', 'AUDIO']);

const PLACEHOLDER = /\{\{([A-Z_]+)\}\}/g;

/**
 * The variables of a template: {key: lower case, value: the name}, each once,
 * in order of first appearance. The ones the system fills itself are left out
 * unless `keepReserved` is set. Anything but a text has none.
 */
export function extractVariables(curl: unknown, keepReserved = false): { key: string; value: string }[] {
  if (typeof curl !== 'string') return [];
  const seen = new Set<string>();
  const out: { key: string; value: string }[] = [];
  for (const match of curl.matchAll(PLACEHOLDER)) {
    const name = match[1]!;
    if ((!keepReserved && SYSTEM_PLACEHOLDERS.includes(name)) || seen.has(name)) continue;
    seen.add(name);
    out.push({ key: name.toLowerCase(), value: name });
  }
  return out;
}

const USER_CONTENT = `[{"type": "text", "text": "{{TEXT}}"}, {"type": "image_url", "image_url": {"url": "data:image/png;base64,{{IMAGE}}"}}]`;

function chatCompletions(url: string, extraBody = ''): string {
  return [
    `curl ${url} \\`,
    `  -H "Content-Type: application/json" \\`,
    `  -H "Authorization: Bearer {{API_KEY}}" \\`,
    `  -d '{"model": "{{MODEL}}", "messages": [{"role": "system", "content": "{{SYSTEM_PROMPT}}"}, {"role": "user", "content": ${USER_CONTENT}}]${extraBody}}'`,
  ].join('\n');
}

function template(id: string, curl: string, responseContentPath = 'choices[0].message.content'): ProviderTemplate {
  return Object.freeze({ id, curl, responseContentPath, streaming: true });
}

export const AI_PROVIDERS: readonly ProviderTemplate[] = Object.freeze([
  template('openai', chatCompletions('https://api.openai.com/v1/chat/completions')),
  template(
    'claude',
    [
      'curl https://api.anthropic.com/v1/messages \\',
      '  -H "Content-Type: application/json" \\',
      '  -H "x-api-key: {{API_KEY}}" \\',
      '  -H "anthropic-version: 2023-06-01" \\',
      '  -H "anthropic-dangerous-direct-browser-access: true" \\',
      `  -d '{"model": "{{MODEL}}", "max_tokens": 1024, "system": "{{SYSTEM_PROMPT}}", "messages": [{"role": "user", "content": [{"type": "text", "text": "{{TEXT}}"}, {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "{{IMAGE}}"}}]}]}'`,
    ].join('\n'),
    'content[0].text',
  ),
  template('grok', chatCompletions('https://api.x.ai/v1/chat/completions')),
  template('gemini', chatCompletions('https://generativelanguage.googleapis.com/v1beta/openai/chat/completions')),
  template(
    'mistral',
    [
      'curl https://api.mistral.ai/v1/chat/completions \\',
      '  -H "Content-Type: application/json" \\',
      '  -H "Authorization: Bearer {{API_KEY}}" \\',
      `  -d '{"model": "{{MODEL}}", "messages": [{"role": "system", "content": "{{SYSTEM_PROMPT}}"}, {"role": "user", "content": [{"type": "text", "text": "{{TEXT}}"}, {"type": "image_url", "image_url": "data:image/png;base64,{{IMAGE}}"}]}]}'`,
    ].join('\n'),
  ),
  template(
    'cohere',
    [
      'curl https://api.cohere.com/v2/chat \\',
      '  -H "Content-Type: application/json" \\',
      '  -H "Authorization: Bearer {{API_KEY}}" \\',
      `  -d '{"model": "{{MODEL}}", "preamble": "{{SYSTEM_PROMPT}}", "messages": [{"role": "user", "content": ${USER_CONTENT}}]}'`,
    ].join('\n'),
    'message.content[0].text',
  ),
  template(
    'groq',
    chatCompletions(
      'https://api.groq.com/openai/v1/chat/completions',
      ', "temperature": 1, "max_completion_tokens": 8192, "top_p": 1, "stream": true, "reasoning_effort": "medium", "stop": null',
    ),
  ),
  template('perplexity', chatCompletions('https://api.perplexity.ai/chat/completions')),
  template('openrouter', chatCompletions('https://openrouter.ai/api/v1/chat/completions')),
  template('ollama', chatCompletions('http://localhost:11434/v1/chat/completions')),
]);

/** The custom AI providers as stored: records with an id, marked custom, with a text template. */
export function getCustomAiProviders(): ProviderTemplate[] {
  if (typeof window === 'undefined') return [];
  try {
    const stored = readJson(STORAGE_KEYS.CUSTOM_AI_PROVIDERS);
    if (!Array.isArray(stored)) return [];
    return stored.filter(
      (p): p is ProviderTemplate =>
        isObject(p) && typeof p.id === 'string' && p.id !== '' && p.isCustom === true && typeof p.curl === 'string',
    );
  } catch (error) {
    console.error('Error retrieving custom AI providers:', error);
    return [];
  }
}

/**
 * The stored custom list of `kind`, keeping the records whose template parses
 * as a cURL command line, each marked custom. Speech templates written for
 * the older AUDIO_BASE64 placeholder are offered with AUDIO instead; the
 * stored text is left as it is.
 */
export function validateAndProcessCurlProviders(json: string | null, kind: 'AI' | 'STT'): ProviderTemplate[] {
  if (json === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(json ?? '');
  } catch (error) {
    console.warn(`Failed to parse custom ${kind} providers`, error);
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: ProviderTemplate[] = [];
  for (const record of parsed) {
    if (!isObject(record) || parseCurlCommand(record.curl) === null) continue;
    const provider = { ...record, isCustom: true } as ProviderTemplate;
    if (kind === 'STT') provider.curl = provider.curl.replaceAll('AUDIO_BASE64', 'AUDIO');
    out.push(provider);
  }
  return out;
}

function textVariables(value: unknown): Record<string, string> {
  if (!isObject(value)) return {};
  return { ...(value as Record<string, string>) };
}

/** A parsed selection record, or null when it is not one. */
export function toProviderSelection(value: unknown): ProviderSelection | null {
  if (!isObject(value)) return null;
  return {
    provider: typeof value.provider === 'string' ? value.provider : '',
    variables: textVariables(value.variables),
  };
}

/**
 * The speech selection made safe to use: the locale defaults to "auto" when
 * absent or blank (a present one is kept as it is) and a provider that is
 * not in the list becomes none.
 */
export function normalizeSelectedSttProvider(
  selection: ProviderSelection,
  providers: readonly { id: string }[],
): ProviderSelection {
  const variables = { ...selection.variables };
  const locale = variables[NATIVE_STT_LOCALE_VARIABLE];
  if (typeof locale !== 'string' || locale.trim() === '') variables[NATIVE_STT_LOCALE_VARIABLE] = NATIVE_STT_LOCALE_AUTO;
  const id = typeof selection.provider === 'string' ? selection.provider.trim() : '';
  return { provider: providers.some((p) => p.id === id) ? id : '', variables };
}

export function combinedAiProviders(custom: readonly ProviderTemplate[]): ProviderTemplate[] {
  return [...AI_PROVIDERS, ...custom];
}

export function combinedSttProviders(custom: readonly ProviderTemplate[]): (ProviderTemplate | SpeechProvider)[] {
  return [...SPEECH_TO_TEXT_PROVIDERS, ...custom];
}

/** Parses a stored selection; throws on text that is not JSON. */
export function readStoredSelection(key: string): ProviderSelection | null {
  return toProviderSelection(readJson(key));
}

/**
 * The stored AI selection and its template, for readers outside the
 * application context. Secret variables hold keychain references; see
 * `resolveSelectionSecrets`.
 */
export function getSelectedAiProvider(): {
  provider: ProviderTemplate | undefined;
  selectedProvider: ProviderSelection;
} | null {
  let selection: ProviderSelection | null;
  try {
    selection = readStoredSelection(STORAGE_KEYS.SELECTED_AI_PROVIDER);
  } catch {
    return null;
  }
  if (selection === null) return null;
  const provider = [...AI_PROVIDERS, ...getCustomAiProviders()].find((p) => p.id === selection.provider);
  return { provider, selectedProvider: selection };
}
