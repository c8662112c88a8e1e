import { describe, expect, it } from 'vitest';
import {
  chatStreamViaBackend,
  checkShortcutsRegistered,
  listen,
  openDashboard,
  sqlExecute,
  sqlLoad,
  sqlSelect,
  updateShortcuts,
  validateShortcutKey as validateOnBackend,
  type ShortcutsConfig,
} from '../bridge';
import { invokeUnchecked } from '../bridge/testing';
import { getDefaultShortcutsConfig, updateShortcutBinding, validateShortcutKey } from '../settings/shortcuts';
import { APP_VERSION, installBackendStandIn, missingKey } from './backend';
import { openTestDatabase } from './sqlite';

const DB = { db: 'sqlite:halvore.db' };

describe('SQL facility', () => {
  it('runs the real schema with foreign keys and answers in the program shapes', async () => {
    installBackendStandIn();
    await expect(sqlLoad(DB)).resolves.toBe('sqlite:halvore.db');
    const execute = (query: string, values: unknown[]) => sqlExecute({ ...DB, query, values });
    await expect(
      execute('INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)', ['c', 't', 1, 1]),
    ).resolves.toEqual([1, 1]);
    await execute('INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)', [
      'm',
      'c',
      'user',
      'q',
      1700000000123,
    ]);
    await expect(
      sqlSelect({ ...DB, query: 'SELECT updated_at, typeof(updated_at) AS t, NULL AS n FROM conversations', values: [] }),
    ).resolves.toEqual([{ updated_at: 1700000000123, t: 'integer', n: null }]);
    // The last insert id stays that of the last INSERT on the connection.
    await expect(execute('DELETE FROM conversations WHERE id = ?', ['c'])).resolves.toEqual([1, 1]);
    await expect(sqlSelect({ ...DB, query: 'SELECT count(*) AS n FROM messages', values: [] })).resolves.toEqual([
      { n: 0 },
    ]);
    await expect(
      sqlSelect({ ...DB, query: 'SELECT embedding_model FROM interview_settings', values: [] }),
    ).resolves.toEqual([{ embedding_model: 'text-embedding-3-small' }]);
  });

  it.each([
    [
      'a constraint',
      'INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)',
      ['m', 'none', 'user', 'q', 1],
      'error returned from database: (code: 787) FOREIGN KEY constraint failed',
    ],
    [
      'a check',
      'INSERT INTO interview_settings (id) VALUES (?)',
      [2],
      'error returned from database: (code: 275) CHECK constraint failed: id = 1',
    ],
    ['a syntax error', 'SELEC 1', [], 'error returned from database: (code: 1) near "SELEC": syntax error'],
    ['too few values', 'SELECT ?, ?', [1], 'the query has placeholders for more or fewer values than the 1 value given'],
    ['too many values', 'SELECT 1', [1, 2], 'the query has placeholders for more or fewer values than the 2 values given'],
  ])('fails on %s with the program text', async (_, query, values, text) => {
    installBackendStandIn();
    await sqlLoad(DB);
    await expect(sqlExecute({ ...DB, query, values })).rejects.toBe(text);
  });

  it('refuses an unloaded database and a path as the name', async () => {
    installBackendStandIn();
    await expect(sqlSelect({ ...DB, query: 'SELECT 1', values: [] })).rejects.toBe('database sqlite:halvore.db not loaded');
    await expect(sqlLoad({ db: 'sqlite:../x.db' })).rejects.toMatch(/^invalid database URL/);
  });

  it('shares one database between two windows', async () => {
    const db = openTestDatabase();
    installBackendStandIn({ label: 'dashboard', db });
    await sqlLoad(DB);
    await sqlExecute({ ...DB, query: "INSERT INTO system_prompts (name, prompt) VALUES ('a', 'b')", values: [] });
    const overlay = installBackendStandIn({ label: 'main', db });
    expect(overlay.db.prepare('SELECT name FROM system_prompts').all()).toEqual([{ name: 'a' }]);
  });
});

describe('shell commands', () => {
  it('open_dashboard normalises the route and tells an existing dashboard', async () => {
    const backend = installBackendStandIn();
    const heard: unknown[] = [];
    await listen('dashboard-navigate', (e) => heard.push(e.payload));
    for (const path of ['  settings  ', '', undefined]) await openDashboard(path === undefined ? {} : { path });
    expect(heard).toEqual([{ path: '/settings' }, { path: '/dashboard' }, { path: '/dashboard' }]);
    expect(backend.state.dashboardVisible).toBe(true);
  });

  it('answers a missing argument with the dispatcher text', async () => {
    installBackendStandIn();
    await expect(invokeUnchecked('set_window_height', {})).rejects.toBe(missingKey('set_window_height', 'height'));
    expect(missingKey('move_window', 'step')).toBe(
      'invalid args `step` for command `move_window`: command move_window missing required key step',
    );
  });

  it('registers the default table, expanding the move-window shortcut', async () => {
    const backend = installBackendStandIn();
    await updateShortcuts({ config: getDefaultShortcutsConfig() });
    expect(backend.state.registeredShortcuts).toMatchObject({
      toggle_dashboard: 'ctrl+shift+d',
      move_window_up: 'ctrl+up',
      move_window_right: 'ctrl+right',
    });
    await expect(checkShortcutsRegistered()).resolves.toBe(true);
  });

  it.each(['ctrl+return', 'ctrl+grave', 'ctrl+plus'])(
    'refuses %s as the whole table would be refused, and so does the front end',
    async (key) => {
      const backend = installBackendStandIn();
      await updateShortcuts({ config: getDefaultShortcutsConfig() });
      const before = { ...backend.state.registeredShortcuts };
      const config = updateShortcutBinding('screenshot', key);
      await expect(updateShortcuts({ config })).rejects.toMatch(
        new RegExp(`^Invalid shortcut '${key.replace('+', '\\+')}' for action 'screenshot': `),
      );
      expect(backend.state.registeredShortcuts).toEqual(before);
      await expect(validateOnBackend({ key })).resolves.toBe(false);
      expect(validateShortcutKey(key)).toBe(false);
    },
  );

  it('reports shortcuts that could not be registered', async () => {
    installBackendStandIn();
    const errors: unknown[] = [];
    await listen('shortcut-registration-error', (e) => errors.push(e.payload));
    updateShortcutBinding('screenshot', 'ctrl+shift+d');
    const config = JSON.parse(localStorage.getItem('shortcuts') ?? '{}') as ShortcutsConfig;
    await expect(updateShortcuts({ config })).rejects.toBe(
      'Some shortcuts could not be registered: screenshot (ctrl+shift+d) - HotKey already registered',
    );
    expect(errors).toEqual([[['screenshot', 'ctrl+shift+d', 'HotKey already registered']]]);
  });

  it.each([
    ['get_app_version', {}, APP_VERSION],
    ['get_stealth_mode', {}, true],
    ['list_native_stt_locales', {}, []],
    ['check_screen_capture_permission', {}, true],
  ])('%s answers', async (cmd, args, value) => {
    installBackendStandIn();
    await expect(invokeUnchecked(cmd, args)).resolves.toEqual(value);
  });

  it.each([
    [
      'update_vad_config',
      { config: { sensitivity_rms: 2, max_recording_duration_secs: 10 } },
      'Invalid sensitivity_rms: must be 0.0-1.0',
    ],
    [
      'update_vad_config',
      { config: { sensitivity_rms: 0.1, max_recording_duration_secs: 3601 } },
      'Invalid max_recording_duration_secs: must be <= 3600 (1 hour)',
    ],
    [
      'start_native_stt_capture',
      {},
      'On-device speech recognition is unavailable on this platform. Switch to Halvore Cloud or Automatic.',
    ],
    [
      'capture_selected_area',
      { coords: { x: 0, y: 0, width: 10, height: 10 }, monitorIndex: 0 },
      'No captured image found for monitor 0',
    ],
    ['list_wiki_folder_paths', { path: '/nope' }, 'Not a directory: /nope'],
  ])('%s fails with its text', async (cmd, args, text) => {
    installBackendStandIn();
    await expect(invokeUnchecked(cmd, args)).rejects.toBe(text);
  });

  it('streams a scripted answer as chunk events', async () => {
    const backend = installBackendStandIn({ state: { chatAnswer: 'I led the migration.' } });
    const chunks: unknown[] = [];
    await listen('chat_stream_chunk', (e) => chunks.push(e.payload));
    await expect(chatStreamViaBackend({ requestBody: {} })).resolves.toBe('I led the migration.');
    expect(chunks.join('')).toBe('I led the migration.');
    backend.state.chatAnswer = '';
    await expect(chatStreamViaBackend({ requestBody: {} })).rejects.toBe(
      'Server error: AI returned an empty response. Try again or check Account settings.',
    );
  });

  it('ranks candidates by cosine similarity', async () => {
    installBackendStandIn();
    await expect(
      invokeUnchecked('search_similar_embeddings', {
        request: { query_embedding: [1, 0], candidates: [[0, 1], [1, 0], [1, 1], [1]], top_k: 0 },
      }),
    ).resolves.toEqual({ indices: [1], scores: [1] });
  });
});
