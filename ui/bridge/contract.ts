/**
 * Compares the front end's command table with the back end's dump of its own
 * (the same shape: {"commands":[{"name","args":[{"key","kind","optional"}]}]}).
 * Used by contract.test.ts; nothing in the program needs it.
 */
import type { ArgSpec, CommandSpec, CommandTableDump } from './commands';

function describeValue(value: unknown): string {
  if (value === undefined) return 'nothing';
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  return typeof value === 'string' ? `the text ${JSON.stringify(value)}` : `a ${typeof value}`;
}

/**
 * Reads a dump from its JSON text. Throws an Error naming `source` and the
 * first place where the text is not a command table.
 */
export function parseCommandTable(text: string, source: string): CommandTableDump {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    throw new Error(`${source}: not JSON: ${error instanceof Error ? error.message : String(error)}`, { cause: error });
  }
  const fail = (where: string, what: string, found: unknown): never => {
    throw new Error(`${source}: ${where} should be ${what}, found ${describeValue(found)}`);
  };
  if (typeof value !== 'object' || value === null || Array.isArray(value)) fail('the top level', 'an object', value);
  const commands = (value as { commands?: unknown }).commands;
  if (!Array.isArray(commands)) return fail('commands', 'an array', commands);
  return {
    commands: commands.map((command: unknown, i): CommandSpec => {
      const at = `commands[${i}]`;
      if (typeof command !== 'object' || command === null || Array.isArray(command)) fail(at, 'an object', command);
      const { name, args } = command as { name?: unknown; args?: unknown };
      if (typeof name !== 'string') fail(`${at}.name`, 'a text', name);
      if (!Array.isArray(args)) return fail(`${at}.args`, 'an array', args);
      return {
        name: name as string,
        args: args.map((arg: unknown, j): ArgSpec => {
          const argAt = `${at}.args[${j}] (${String(name)})`;
          if (typeof arg !== 'object' || arg === null || Array.isArray(arg)) fail(argAt, 'an object', arg);
          const { key, kind, optional } = arg as { key?: unknown; kind?: unknown; optional?: unknown };
          if (typeof key !== 'string') fail(`${argAt}.key`, 'a text', key);
          if (typeof kind !== 'string') fail(`${argAt}.kind`, 'a text', kind);
          if (typeof optional !== 'boolean') fail(`${argAt}.optional`, 'a boolean', optional);
          return { key: key as string, kind: kind as ArgSpec['kind'], optional: optional as boolean };
        }),
      };
    }),
  };
}

function byName(table: CommandTableDump, side: string, differences: string[]): Map<string, CommandSpec> {
  const map = new Map<string, CommandSpec>();
  for (const command of table.commands) {
    if (map.has(command.name)) differences.push(`${command.name}: listed twice in the ${side}`);
    map.set(command.name, command);
  }
  return map;
}

function compareArgs(name: string, front: readonly ArgSpec[], back: readonly ArgSpec[], differences: string[]): void {
  const backByKey = new Map(back.map((arg) => [arg.key, arg]));
  const frontKeys = new Set(front.map((arg) => arg.key));
  for (const arg of front) {
    const other = backByKey.get(arg.key);
    if (other === undefined) {
      differences.push(`${name}: argument \`${arg.key}\` is missing in the back end`);
      continue;
    }
    const differs = (front: string, back: string) =>
      differences.push(`${name}: argument \`${arg.key}\` is ${front} in the front end, ${back} in the back end`);
    if (arg.kind !== other.kind) differs(arg.kind, other.kind);
    if (arg.optional !== other.optional) {
      const say = (optional: boolean) => (optional ? 'optional' : 'required');
      differs(say(arg.optional), say(other.optional));
    }
  }
  for (const arg of back) {
    if (!frontKeys.has(arg.key)) differences.push(`${name}: argument \`${arg.key}\` is missing in the front end`);
  }
  const frontOrder = front.map((arg) => arg.key).filter((key) => backByKey.has(key));
  const backOrder = back.map((arg) => arg.key).filter((key) => frontKeys.has(key));
  if (frontOrder.join() !== backOrder.join()) {
    differences.push(
      `${name}: arguments in another order: front end (${frontOrder.join(', ')}), back end (${backOrder.join(', ')})`,
    );
  }
}

/**
 * Every difference between the two tables, one line each; empty when they
 * agree. `notYetInBackEnd` names front-end commands the back end is known
 * not to have yet: their absence is no difference, but their presence is one
 * (the name should then come off that list).
 */
export function compareCommandTables(
  front: CommandTableDump,
  back: CommandTableDump,
  notYetInBackEnd: readonly string[] = [],
): string[] {
  const differences: string[] = [];
  const frontByName = byName(front, 'front end', differences);
  const backByName = byName(back, 'back end', differences);
  const pending = new Set(notYetInBackEnd);
  const names = [...new Set([...frontByName.keys(), ...backByName.keys(), ...pending])].sort();
  for (const name of names) {
    const f = frontByName.get(name);
    const b = backByName.get(name);
    if (pending.has(name)) {
      if (f === undefined) {
        differences.push(`${name}: allowed to be missing in the back end, but not in the front-end table`);
      }
      if (b !== undefined) {
        differences.push(`${name}: now in the back end; take it off the not-yet-in-the-back-end list`);
      }
      if (f === undefined || b === undefined) continue;
    }
    if (f === undefined) differences.push(`${name}: missing in the front end`);
    else if (b === undefined) differences.push(`${name}: missing in the back end`);
    else compareArgs(name, f.args, b.args, differences);
  }
  return differences;
}
