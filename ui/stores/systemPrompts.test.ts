import { describe, expect, it } from 'vitest';
import {
  FULL_ANSWER_SYSTEM_PROMPT,
  FULL_ANSWER_SYSTEM_PROMPT_NAME,
  LEGACY_CHEAT_SHEET_SYSTEM_PROMPT,
  LEGACY_FULL_ANSWER_SYSTEM_PROMPT,
} from '../answers/prompts';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import { getDatabase, resetDatabaseForTests } from './database';
import {
  activateDefaultSystemPromptIfNeeded,
  createSystemPrompt,
  deleteSystemPrompt,
  ensureBuiltInSystemPrompts,
  getAllSystemPrompts,
  LEGACY_GENERIC_SYSTEM_PROMPT,
  updateSystemPrompt,
} from './systemPrompts';

function insert(backend: BackendStandIn, name: string, prompt: string): number {
  return Number(
    backend.db.prepare('INSERT INTO system_prompts (name, prompt) VALUES (?, ?)').run(name, prompt).lastInsertRowid,
  );
}

const rows = (backend: BackendStandIn) =>
  backend.db.prepare('SELECT id, name, prompt FROM system_prompts ORDER BY id').all() as {
    id: number;
    name: string;
    prompt: string;
  }[];

describe('database handle', () => {
  it('loads once and retries after a failed load', async () => {
    const backend = installBackendStandIn();
    let fail = true;
    const load = backend.sql.load.bind(backend.sql);
    backend.handle('plugin:sql|load', (args) => {
      if (fail) throw 'unable to open database file';
      return load(String(args.db));
    });
    await expect(getDatabase()).rejects.toThrow('Failed to initialize database: unable to open database file');
    fail = false;
    const db = await getDatabase();
    await getDatabase();
    expect(backend.callsOf('plugin:sql|load')).toEqual([{ db: 'sqlite:halvore.db' }, { db: 'sqlite:halvore.db' }]);
    await expect(db.execute('INSERT INTO system_prompts (name, prompt) VALUES (?, ?)', ['a', 'b'])).resolves.toEqual({
      lastInsertId: 1,
      rowsAffected: 1,
    });
    await expect(db.select('SELECT name FROM system_prompts')).resolves.toEqual([{ name: 'a' }]);
  });
});

describe('system prompt records', () => {
  it('creates trimmed, updates given fields and deletes', async () => {
    const backend = installBackendStandIn();
    const created = await createSystemPrompt({ name: '  Mine ', prompt: ' Be brief. ' });
    expect(created).toMatchObject({ name: 'Mine', prompt: 'Be brief.' });
    expect(created.created_at).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    const updated = await updateSystemPrompt(created.id, { prompt: 'Be kind.' });
    expect(updated).toMatchObject({ id: created.id, name: 'Mine', prompt: 'Be kind.' });
    await deleteSystemPrompt(created.id);
    expect(rows(backend)).toEqual([]);
  });

  it.each([
    [
      'create with a blank name',
      () => createSystemPrompt({ name: ' ', prompt: 'x' }),
      'System prompt name cannot be empty',
    ],
    [
      'create with a blank text',
      () => createSystemPrompt({ name: 'x', prompt: '\n' }),
      'System prompt text cannot be empty',
    ],
    ['update with only a blank name', () => updateSystemPrompt(1, { name: '  ' }), 'System prompt name cannot be empty'],
    ['update with nothing', () => updateSystemPrompt(1, {}), 'No fields to update'],
    ['update of a missing row', () => updateSystemPrompt(99, { name: 'x' }), 'System prompt not found after update'],
    ['delete of a missing row', () => deleteSystemPrompt(99), 'System prompt not found'],
  ])('%s fails and changes nothing', async (_, call, text) => {
    const backend = installBackendStandIn();
    insert(backend, 'Kept', 'Text');
    await expect(call()).rejects.toThrow(text);
    expect(rows(backend)).toEqual([{ id: 1, name: 'Kept', prompt: 'Text' }]);
  });
});

describe('built-in prompt seeding', () => {
  it('inserts the full-answer prompt into an empty table and activates it', async () => {
    const backend = installBackendStandIn();
    const active = await activateDefaultSystemPromptIfNeeded();
    expect(rows(backend)).toEqual([{ id: 1, name: FULL_ANSWER_SYSTEM_PROMPT_NAME, prompt: FULL_ANSWER_SYSTEM_PROMPT }]);
    expect(active?.id).toBe(1);
    expect(localStorage.getItem('selected_system_prompt_id')).toBe('1');
    expect(localStorage.getItem('system_prompt')).toBe(FULL_ANSWER_SYSTEM_PROMPT);
  });

  it.each([
    ['earlier name and full-answer text', 'Corvella — Full Answer', LEGACY_FULL_ANSWER_SYSTEM_PROMPT],
    ['current name and cheat-sheet text', FULL_ANSWER_SYSTEM_PROMPT_NAME, LEGACY_CHEAT_SHEET_SYSTEM_PROMPT],
  ])('renames and upgrades a row with the %s, keeping its id', async (_, name, prompt) => {
    const backend = installBackendStandIn();
    insert(backend, 'Other', 'x');
    const id = insert(backend, name, prompt);
    await ensureBuiltInSystemPrompts();
    expect(rows(backend)[1]).toEqual({ id, name: FULL_ANSWER_SYSTEM_PROMPT_NAME, prompt: FULL_ANSWER_SYSTEM_PROMPT });
    expect(rows(backend)).toHaveLength(2);
  });

  it.each([
    ['edited by the user', 'My own version'],
    ['one character off a legacy text', `${LEGACY_FULL_ANSWER_SYSTEM_PROMPT}.`],
  ])('keeps a built-in row whose text was %s', async (_, prompt) => {
    const backend = installBackendStandIn();
    insert(backend, FULL_ANSWER_SYSTEM_PROMPT_NAME, prompt);
    await ensureBuiltInSystemPrompts();
    expect(rows(backend)).toEqual([{ id: 1, name: FULL_ANSWER_SYSTEM_PROMPT_NAME, prompt }]);
  });

  it('deletes the later of two built-in rows', async () => {
    const backend = installBackendStandIn();
    insert(backend, FULL_ANSWER_SYSTEM_PROMPT_NAME, FULL_ANSWER_SYSTEM_PROMPT);
    insert(backend, FULL_ANSWER_SYSTEM_PROMPT_NAME, FULL_ANSWER_SYSTEM_PROMPT);
    const [builtIn] = await ensureBuiltInSystemPrompts();
    expect(builtIn?.id).toBe(1);
    expect(rows(backend).map((r) => r.id)).toEqual([1]);
  });

  it('renames the oldest default name only when the current name is free', async () => {
    const backend = installBackendStandIn();
    insert(backend, 'Technical Interview (Default)', 'old');
    insert(backend, FULL_ANSWER_SYSTEM_PROMPT_NAME, FULL_ANSWER_SYSTEM_PROMPT);
    await ensureBuiltInSystemPrompts();
    expect(rows(backend).map((r) => r.name)).toEqual(['Technical Interview (Default)', FULL_ANSWER_SYSTEM_PROMPT_NAME]);

    resetDatabaseForTests();
    const fresh = installBackendStandIn();
    insert(fresh, 'Technical Interview (Default)', 'old');
    await ensureBuiltInSystemPrompts();
    expect(rows(fresh)).toEqual([{ id: 1, name: FULL_ANSWER_SYSTEM_PROMPT_NAME, prompt: 'old' }]);
  });

  it('shares one run between simultaneous callers', async () => {
    const backend = installBackendStandIn();
    const [a, b] = await Promise.all([ensureBuiltInSystemPrompts(), ensureBuiltInSystemPrompts()]);
    expect(a).toBe(b);
    expect(rows(backend)).toHaveLength(1);
    expect(backend.callsOf('plugin:sql|execute').filter((c) => String(c.query).startsWith('INSERT'))).toHaveLength(1);
  });

  it('passes a failure to every waiting caller and runs afresh next time', async () => {
    const backend = installBackendStandIn();
    const execute = backend.sql.execute.bind(backend.sql);
    let fail = true;
    backend.handle('plugin:sql|execute', (args) => {
      if (fail) throw 'error returned from database: (code: 5) database is locked';
      return execute(String(args.db), String(args.query), args.values as unknown[]);
    });
    const runs = [ensureBuiltInSystemPrompts(), ensureBuiltInSystemPrompts()];
    for (const run of runs) await expect(run).rejects.toBe('error returned from database: (code: 5) database is locked');
    fail = false;
    await expect(ensureBuiltInSystemPrompts()).resolves.toHaveLength(1);
  });
});

describe('activation', () => {
  it.each([
    ['the legacy generic text, nothing selected', true, LEGACY_GENERIC_SYSTEM_PROMPT, null],
    ["the user's own text, nothing selected", false, 'Answer like a pirate', null],
    ["a user's row selected whose text is a default", true, FULL_ANSWER_SYSTEM_PROMPT, 'user-row'],
    ["a user's row selected with its own text", false, 'Answer like a pirate', 'user-row'],
    ['the built-in row selected', false, FULL_ANSWER_SYSTEM_PROMPT, 'built-in'],
  ])('with %s: activates the full answer = %s', async (_, activates, storedText, selected) => {
    const backend = installBackendStandIn();
    const userRow = insert(backend, 'Mine', storedText);
    localStorage.setItem('system_prompt', storedText);
    if (selected === 'user-row') localStorage.setItem('selected_system_prompt_id', String(userRow));
    if (selected === 'built-in') {
      await ensureBuiltInSystemPrompts();
      localStorage.setItem('selected_system_prompt_id', '2');
    }
    const before = localStorage.getItem('selected_system_prompt_id');
    const active = await activateDefaultSystemPromptIfNeeded();
    const builtInId = rows(backend).find((r) => r.name === FULL_ANSWER_SYSTEM_PROMPT_NAME)?.id;
    if (activates) {
      expect(active?.id).toBe(builtInId);
      expect(localStorage.getItem('selected_system_prompt_id')).toBe(String(builtInId));
      expect(localStorage.getItem('system_prompt')).toBe(FULL_ANSWER_SYSTEM_PROMPT);
    } else {
      expect(active).toBeUndefined();
      expect(localStorage.getItem('selected_system_prompt_id')).toBe(before);
      expect(localStorage.getItem('system_prompt')).toBe(storedText);
    }
  });

  it('lists prompts newest first', async () => {
    const backend = installBackendStandIn();
    backend.db.exec(
      "INSERT INTO system_prompts (name, prompt, created_at) VALUES ('old', 'a', '2020-01-01 00:00:00'), ('new', 'b', '2024-01-01 00:00:00')",
    );
    expect((await getAllSystemPrompts()).map((r) => r.name)).toEqual(['new', 'old']);
  });
});
