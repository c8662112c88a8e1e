/**
 * Shared plumbing of the preference records: each record operation catches
 * its own failures and writes one fixed console text, so writes go to the
 * store directly rather than through the silent `safeLocalStorage`.
 */
import { safeLocalStorage } from './storage';

/** The stored record parsed, or null when nothing is stored. Throws on bad JSON. */
export function readJson(key: string): unknown {
  const raw = safeLocalStorage.getItem(key);
  if (raw === null) return null;
  return JSON.parse(raw) as unknown;
}

export function writeText(key: string, value: string, failureText: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.error(failureText, error);
  }
}

export function writeJson(key: string, value: unknown, failureText: string): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch (error) {
    console.error(failureText, error);
    return;
  }
  writeText(key, text, failureText);
}

export type JsonObject = Record<string, unknown>;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A member that is absent, null or an empty object/text counts as missing. */
export function isEmptyMember(value: unknown): boolean {
  if (value === undefined || value === null || value === '') return true;
  return isObject(value) && Object.keys(value).length === 0;
}
