/**
 * The answer prompts ("system prompts") and the start-up step that keeps the
 * built-in prompt present, current, single and selected when the user has not
 * chosen another.
 */
import {
  BUILT_IN_PROMPT_UPGRADE_SOURCES,
  BUILT_IN_SYSTEM_PROMPTS,
  CHEAT_SHEET_SYSTEM_PROMPT_NAME,
  DEFAULT_INTERVIEW_SYSTEM_PROMPT,
  FULL_ANSWER_SYSTEM_PROMPT_NAME,
  LEGACY_CHEAT_SHEET_SYSTEM_PROMPT,
  LEGACY_CORVELLA_CHEAT_SHEET_NAME,
  LEGACY_CORVELLA_FULL_ANSWER_NAME,
  LEGACY_DEFAULT_INTERVIEW_SYSTEM_PROMPT_NAME,
  LEGACY_FULL_ANSWER_SYSTEM_PROMPT,
  type BuiltInSystemPrompt,
} from '../answers/prompts';
import { safeLocalStorage, STORAGE_KEYS } from '../settings/storage';
import { getDatabase } from './database';

export interface SystemPrompt {
  id: number;
  name: string;
  prompt: string;
  created_at: string;
  updated_at: string;
}

export const LEGACY_GENERIC_SYSTEM_PROMPT =
  'You are a helpful AI assistant. Be concise, accurate, and friendly in your responses';

const DEFAULT_TEXTS: ReadonlySet<string> = new Set([
  LEGACY_GENERIC_SYSTEM_PROMPT,
  DEFAULT_INTERVIEW_SYSTEM_PROMPT,
  LEGACY_FULL_ANSWER_SYSTEM_PROMPT,
  LEGACY_CHEAT_SHEET_SYSTEM_PROMPT,
  ...BUILT_IN_SYSTEM_PROMPTS.map((p) => p.prompt),
]);

const COLUMNS = 'id, name, prompt, created_at, updated_at';

function checkedName(name: string): string {
  const trimmed = name.trim();
  if (trimmed === '') throw new Error('System prompt name cannot be empty');
  return trimmed;
}

function checkedText(prompt: string): string {
  const trimmed = prompt.trim();
  if (trimmed === '') throw new Error('System prompt text cannot be empty');
  return trimmed;
}

export async function createSystemPrompt(input: { name: string; prompt: string }): Promise<SystemPrompt> {
  const name = checkedName(input.name);
  const prompt = checkedText(input.prompt);
  const db = await getDatabase();
  const { lastInsertId } = await db.execute('INSERT INTO system_prompts (name, prompt) VALUES (?, ?)', [name, prompt]);
  const [byId] = await db.select<SystemPrompt>(`SELECT ${COLUMNS} FROM system_prompts WHERE id = ?`, [lastInsertId]);
  if (byId !== undefined) return byId;
  const [byName] = await db.select<SystemPrompt>(
    `SELECT ${COLUMNS} FROM system_prompts WHERE name = ? ORDER BY id DESC LIMIT 1`,
    [name],
  );
  if (byName !== undefined) return byName;
  throw new Error('Failed to retrieve created system prompt');
}

export async function getAllSystemPrompts(): Promise<SystemPrompt[]> {
  const db = await getDatabase();
  return db.select<SystemPrompt>(`SELECT ${COLUMNS} FROM system_prompts ORDER BY created_at DESC`);
}

export async function updateSystemPrompt(id: number, fields: { name?: string; prompt?: string }): Promise<SystemPrompt> {
  // Column names are fixed here, never taken from the caller's object.
  const sets: string[] = [];
  const values: (string | number)[] = [];
  if (fields.name !== undefined) {
    sets.push('name = ?');
    values.push(checkedName(fields.name));
  }
  if (fields.prompt !== undefined) {
    sets.push('prompt = ?');
    values.push(checkedText(fields.prompt));
  }
  if (sets.length === 0) throw new Error('No fields to update');
  const db = await getDatabase();
  await db.execute(`UPDATE system_prompts SET ${sets.join(', ')} WHERE id = ?`, [...values, id]);
  const [row] = await db.select<SystemPrompt>(`SELECT ${COLUMNS} FROM system_prompts WHERE id = ?`, [id]);
  if (row === undefined) throw new Error('System prompt not found after update');
  return row;
}

export async function deleteSystemPrompt(id: number): Promise<void> {
  const db = await getDatabase();
  const { rowsAffected } = await db.execute('DELETE FROM system_prompts WHERE id = ?', [id]);
  if (rowsAffected === 0) throw new Error('System prompt not found');
}

export function findFullAnswerPrompt(rows: readonly SystemPrompt[]): SystemPrompt | undefined {
  for (const name of [
    FULL_ANSWER_SYSTEM_PROMPT_NAME,
    LEGACY_CORVELLA_FULL_ANSWER_NAME,
    LEGACY_DEFAULT_INTERVIEW_SYSTEM_PROMPT_NAME,
  ]) {
    const row = rows.find((r) => r.name === name);
    if (row !== undefined) return row;
  }
  return undefined;
}

/** True when the stored active prompt was not written by the user. */
export function isDefaultStoredPrompt(text: string | null | undefined): boolean {
  return text === null || text === undefined || text === '' || DEFAULT_TEXTS.has(text);
}

export function findSelectedPrompt(
  rows: readonly SystemPrompt[],
  idText: string | null | undefined,
): SystemPrompt | undefined {
  const trimmed = (idText ?? '').trim();
  if (trimmed === '') return undefined;
  const id = Number(trimmed);
  if (!Number.isFinite(id)) return undefined;
  return rows.find((r) => r.id === id);
}

export function shouldUpgradeBuiltInPrompt(name: string, stored: string, builtIn: string): boolean {
  if (stored === builtIn) return false;
  return (BUILT_IN_PROMPT_UPGRADE_SOURCES[name] ?? []).includes(stored);
}

export async function upgradeBuiltInPromptIfNeeded(row: SystemPrompt, builtIn: BuiltInSystemPrompt): Promise<SystemPrompt> {
  if (!shouldUpgradeBuiltInPrompt(builtIn.name, row.prompt, builtIn.prompt)) return row;
  return updateSystemPrompt(row.id, { prompt: builtIn.prompt });
}

export async function migrateLegacyPromptNames(): Promise<void> {
  const db = await getDatabase();
  await db.execute('UPDATE system_prompts SET name = ? WHERE name = ?', [
    FULL_ANSWER_SYSTEM_PROMPT_NAME,
    LEGACY_CORVELLA_FULL_ANSWER_NAME,
  ]);
  await db.execute('UPDATE system_prompts SET name = ? WHERE name = ?', [
    CHEAT_SHEET_SYSTEM_PROMPT_NAME,
    LEGACY_CORVELLA_CHEAT_SHEET_NAME,
  ]);
  await db.execute(
    'UPDATE system_prompts SET name = ? WHERE name = ? AND NOT EXISTS (SELECT 1 FROM system_prompts WHERE name = ?)',
    [FULL_ANSWER_SYSTEM_PROMPT_NAME, LEGACY_DEFAULT_INTERVIEW_SYSTEM_PROMPT_NAME, FULL_ANSWER_SYSTEM_PROMPT_NAME],
  );
}

export async function dedupeBuiltInPromptNames(): Promise<void> {
  const db = await getDatabase();
  for (const builtIn of BUILT_IN_SYSTEM_PROMPTS) {
    await db.execute(
      'DELETE FROM system_prompts WHERE name = ? AND id <> (SELECT MIN(id) FROM system_prompts WHERE name = ?)',
      [builtIn.name, builtIn.name],
    );
  }
}

async function seedBuiltInPrompts(): Promise<SystemPrompt[]> {
  await migrateLegacyPromptNames();
  await dedupeBuiltInPromptNames();
  const rows = await getAllSystemPrompts();
  const result: SystemPrompt[] = [];
  for (const builtIn of BUILT_IN_SYSTEM_PROMPTS) {
    const found =
      builtIn.name === FULL_ANSWER_SYSTEM_PROMPT_NAME
        ? findFullAnswerPrompt(rows)
        : rows.find((r) => r.name === builtIn.name);
    result.push(
      found !== undefined
        ? await upgradeBuiltInPromptIfNeeded(found, builtIn)
        : await createSystemPrompt({ name: builtIn.name, prompt: builtIn.prompt }),
    );
  }
  return result;
}

// The start-up step and the prompts page of one window share one run.
let seeding: Promise<SystemPrompt[]> | null = null;

export function ensureBuiltInSystemPrompts(): Promise<SystemPrompt[]> {
  seeding ??= seedBuiltInPrompts().finally(() => {
    seeding = null;
  });
  return seeding;
}

export async function activateDefaultSystemPromptIfNeeded(): Promise<SystemPrompt | undefined> {
  const builtIns = await ensureBuiltInSystemPrompts();
  const selectedId = safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID);
  const stored = (safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT) ?? '').trim();
  if (findSelectedPrompt(builtIns, selectedId) !== undefined || !isDefaultStoredPrompt(stored)) return undefined;
  const row = findFullAnswerPrompt(builtIns) ?? builtIns[0];
  if (row === undefined) return undefined;
  safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID, String(row.id));
  safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, row.prompt);
  return row;
}
