import { isObject, readJson, writeJson } from './records';
import { STORAGE_KEYS } from './storage';

export { LANGUAGES, type Language } from '../answers/prompts';

export interface ResponseSettings {
  responseLength: string;
  language: string;
  autoScroll: boolean;
}

export const DEFAULT_RESPONSE_LENGTH = 'auto';
export const DEFAULT_LANGUAGE = 'english';
export const DEFAULT_AUTO_SCROLL = true;

export const DEFAULT_RESPONSE_SETTINGS: Readonly<ResponseSettings> = Object.freeze({
  responseLength: DEFAULT_RESPONSE_LENGTH,
  language: DEFAULT_LANGUAGE,
  autoScroll: DEFAULT_AUTO_SCROLL,
});

export const RESPONSE_LENGTHS = Object.freeze([
  {
    id: 'short',
    title: 'Short',
    description: 'Best for quick answers, summaries, and when you need to save time',
  },
  { id: 'medium', title: 'Medium', description: 'Balanced responses with adequate explanations for most tasks' },
  {
    id: 'auto',
    title: 'Auto',
    description: "AI determines the best length based on your question's complexity",
  },
] as const);

export function getResponseSettings(): ResponseSettings {
  try {
    const stored = readJson(STORAGE_KEYS.RESPONSE_SETTINGS);
    if (!isObject(stored)) return { ...DEFAULT_RESPONSE_SETTINGS };
    const text = (v: unknown, fallback: string) => (typeof v === 'string' && v !== '' ? v : fallback);
    return {
      ...stored,
      responseLength: text(stored.responseLength, DEFAULT_RESPONSE_LENGTH),
      language: text(stored.language, DEFAULT_LANGUAGE),
      autoScroll: stored.autoScroll === undefined ? DEFAULT_AUTO_SCROLL : (stored.autoScroll as boolean),
    };
  } catch (error) {
    console.error('Failed to get response settings:', error);
    return { ...DEFAULT_RESPONSE_SETTINGS };
  }
}

export function setResponseSettings(settings: ResponseSettings): void {
  writeJson(STORAGE_KEYS.RESPONSE_SETTINGS, settings, 'Failed to save response settings:');
}

function update(change: Partial<ResponseSettings>): ResponseSettings {
  const next = { ...getResponseSettings(), ...change };
  setResponseSettings(next);
  return next;
}

export function updateResponseLength(id: string): ResponseSettings {
  return update({ responseLength: id });
}

export function updateLanguage(id: string): ResponseSettings {
  return update({ language: id });
}

export function updateAutoScroll(autoScroll: boolean): ResponseSettings {
  return update({ autoScroll });
}
