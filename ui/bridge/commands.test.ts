import { describe, expect, it } from 'vitest';
import {
  boundCommands,
  commandTable,
  COMMANDS,
  getAppVersion,
  openDashboard,
  setWindowHeight,
  sqlSelect,
  updateShortcuts,
  windowStartDragging,
} from './commands';
import { installBridgeStandIn } from './testing';

describe('the command table', () => {
  it('has exactly one typed function per command', () => {
    const names = Object.keys(COMMANDS).sort();
    expect([...boundCommands().keys()].sort()).toEqual(names);
    expect([...boundCommands()].filter(([, count]) => count !== 1)).toEqual([]);
  });

  it('dumps in the shared shape: sorted by name, arguments in declared order', () => {
    const dump = commandTable();
    const names = dump.commands.map((c) => c.name);
    expect(names).toEqual([...names].sort());
    expect(dump.commands.find((c) => c.name === 'set_window_height')).toEqual({
      name: 'set_window_height',
      args: [
        { key: 'height', kind: 'u32', optional: false },
        { key: 'width', kind: 'u32', optional: true },
      ],
    });
    expect(dump.commands.find((c) => c.name === 'update_shortcuts')?.args).toEqual([
      { key: 'config', kind: 'record:ShortcutsConfig', optional: false },
    ]);
    // Only the dump's own fields, nothing of the typed functions.
    expect(JSON.parse(JSON.stringify(dump))).toEqual(dump);
  });
});

describe('typed functions', () => {
  it('call their own command with the argument object, an empty one when none is given', async () => {
    const bridge = installBridgeStandIn({
      commands: {
        get_app_version: () => '0.1.31',
        open_dashboard: () => null,
        set_window_height: () => null,
        'plugin:window|start_dragging': () => null,
        'plugin:sql|select': () => [{ n: 1 }],
      },
    });
    await expect(getAppVersion()).resolves.toBe('0.1.31');
    await openDashboard();
    await openDashboard({ path: '/settings' });
    await setWindowHeight({ height: 120 });
    await windowStartDragging();
    await expect(sqlSelect<{ n: number }>({ db: 'sqlite:halvore.db', query: 'SELECT 1 AS n' })).resolves.toEqual([
      { n: 1 },
    ]);
    expect(bridge.calls).toEqual([
      { cmd: 'get_app_version', args: {} },
      { cmd: 'open_dashboard', args: {} },
      { cmd: 'open_dashboard', args: { path: '/settings' } },
      { cmd: 'set_window_height', args: { height: 120 } },
      { cmd: 'plugin:window|start_dragging', args: {} },
      { cmd: 'plugin:sql|select', args: { db: 'sqlite:halvore.db', query: 'SELECT 1 AS n' } },
    ]);
  });

  it('reject with the back end error text', async () => {
    installBridgeStandIn();
    await expect(getAppVersion()).rejects.toBe('Command get_app_version not found');
  });
});

// Checked by the type checker only (tsc --noEmit): calls the table forbids.
export function callsTheTableForbids(): void {
  // @ts-expect-error a required argument is missing
  void setWindowHeight({ width: 300 });
  // @ts-expect-error an argument of another kind
  void openDashboard({ path: 3 });
  // @ts-expect-error a command without arguments takes no object
  void getAppVersion({ path: '/' });
  // @ts-expect-error the record's own fields are checked
  void updateShortcuts({ config: { bindings: { a: { action: 'a', key: 'k' } } } });
  // @ts-expect-error arguments are required when one of them is
  void setWindowHeight();
}
