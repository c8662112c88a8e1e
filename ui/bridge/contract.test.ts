/**
 * The front end's command table against the back end's. The back end's build
 * writes a dump of its table and runs this file with HALVORE_COMMAND_TABLE
 * naming it; without the variable that comparison is skipped.
 */
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { commandTable, type ArgKind, type ArgSpec, type CommandTableDump } from './commands';
import { compareCommandTables, parseCommandTable } from './contract';

/**
 * Commands the front end calls that the back end does not answer yet. Take a
 * name off as soon as the back end registers it (the comparison says so).
 */
const NOT_YET_IN_BACK_END: readonly string[] = [];

const DUMP = process.env.HALVORE_COMMAND_TABLE;

describe.skipIf(DUMP === undefined || DUMP === '')('the back end command table', () => {
  it('lists the same commands with the same arguments as the front end', () => {
    const path = DUMP as string;
    const back = parseCommandTable(readFileSync(path, 'utf8'), path);
    const differences = compareCommandTables(commandTable(), back, NOT_YET_IN_BACK_END);
    // The whole list in the message: a failure reads as what to fix, one line each.
    if (differences.length > 0) {
      throw new Error(
        `${differences.length} difference(s) between the front end's table (ui/bridge/commands.ts) ` +
          `and the back end's (${path}):\n  ${differences.join('\n  ')}`,
      );
    }
  });
});

const table = (...commands: CommandTableDump['commands']): CommandTableDump => ({ commands });
const arg = (key: string, kind: ArgKind, optional = false): ArgSpec => ({ key, kind, optional });

describe('compareCommandTables', () => {
  const front = table(
    { name: 'open_dashboard', args: [arg('path', 'text', true)] },
    { name: 'set_window_height', args: [arg('height', 'u32'), arg('width', 'u32', true)] },
    { name: 'plugin:window|start_dragging', args: [] },
  );

  it('finds no difference between equal tables, whatever the order of commands', () => {
    const back = table(
      { name: 'set_window_height', args: [arg('height', 'u32'), arg('width', 'u32', true)] },
      { name: 'open_dashboard', args: [arg('path', 'text', true)] },
      { name: 'plugin:window|start_dragging', args: [] },
    );
    expect(compareCommandTables(front, back)).toEqual([]);
  });

  it.each([
    [
      'a command missing on either side',
      table(
        { name: 'open_dashboard', args: [arg('path', 'text', true)] },
        { name: 'plugin:window|start_dragging', args: [] },
        { name: 'toggle_dashboard', args: [] },
      ),
      ['set_window_height: missing in the back end', 'toggle_dashboard: missing in the front end'],
    ],
    [
      'an argument missing on either side, another kind, another optionality',
      table(
        { name: 'open_dashboard', args: [arg('path', 'text'), arg('focus', 'bool', true)] },
        { name: 'set_window_height', args: [arg('height', 'i32')] },
        { name: 'plugin:window|start_dragging', args: [] },
      ),
      [
        'open_dashboard: argument `path` is optional in the front end, required in the back end',
        'open_dashboard: argument `focus` is missing in the front end',
        'set_window_height: argument `height` is u32 in the front end, i32 in the back end',
        'set_window_height: argument `width` is missing in the back end',
      ],
    ],
    [
      'arguments in another order',
      table(
        { name: 'open_dashboard', args: [arg('path', 'text', true)] },
        { name: 'set_window_height', args: [arg('width', 'u32', true), arg('height', 'u32')] },
        { name: 'plugin:window|start_dragging', args: [] },
        { name: 'plugin:window|start_dragging', args: [] },
      ),
      [
        'plugin:window|start_dragging: listed twice in the back end',
        'set_window_height: arguments in another order: front end (height, width), back end (width, height)',
      ],
    ],
  ])('lists %s', (_, back, expected) => {
    expect(compareCommandTables(front, back)).toEqual(expected);
  });

  it('lets a listed command be missing in the back end, and says when it is no longer missing', () => {
    const without = table(
      { name: 'open_dashboard', args: [arg('path', 'text', true)] },
      { name: 'set_window_height', args: [arg('height', 'u32'), arg('width', 'u32', true)] },
    );
    const pending = ['plugin:window|start_dragging'];
    expect(compareCommandTables(front, without, pending)).toEqual([]);
    expect(compareCommandTables(front, front, pending)).toEqual([
      'plugin:window|start_dragging: now in the back end; take it off the not-yet-in-the-back-end list',
    ]);
    expect(compareCommandTables(without, without, pending)).toEqual([
      'plugin:window|start_dragging: allowed to be missing in the back end, but not in the front-end table',
    ]);
  });
});

describe('parseCommandTable', () => {
  it('reads a dump file as the back end writes it', () => {
    const dir = mkdtempSync(join(tmpdir(), 'halvore-contract-'));
    try {
      const file = join(dir, 'commands.json');
      const dump = {
        commands: [
          { name: 'embeddings_via_backend', args: [arg('texts', 'list<text>'), arg('model', 'text', true)] },
          { name: 'update_shortcuts', args: [arg('config', 'record:ShortcutsConfig')] },
        ],
      };
      writeFileSync(file, JSON.stringify(dump));
      expect(parseCommandTable(readFileSync(file, 'utf8'), file)).toEqual(dump);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it.each([
    ['{"commands": [', /^dump\.json: not JSON: /],
    ['[]', 'dump.json: the top level should be an object, found an array'],
    ['{"command": []}', 'dump.json: commands should be an array, found nothing'],
    ['{"commands": [{"name": 3, "args": []}]}', 'dump.json: commands[0].name should be a text, found a number'],
    [
      '{"commands": [{"name": "a", "args": [{"key": "k", "kind": "text"}]}]}',
      'dump.json: commands[0].args[0] (a).optional should be a boolean, found nothing',
    ],
  ])('refuses %s with the place of the fault', (text, message) => {
    expect(() => parseCommandTable(text, 'dump.json')).toThrow(message);
  });
});
