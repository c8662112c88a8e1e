/**
 * A stand-in for the shell's `window.__HALVORE__`, for unit tests.
 *
 * It behaves like the real host where tests can tell: values cross as JSON,
 * failures reject with a plain string, unknown commands reject with the back
 * end's not-found text, and `plugin:event|emit` delivers to every subscriber.
 */
import { invoke, type HalvoreHost } from './host';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface BridgeStandInOptions {
  /** The window label; "main" unless given. */
  label?: string;
  /** Command handlers by name. A handler may return a value or a promise, or throw. */
  commands?: Record<string, CommandHandler>;
  /**
   * For benchmarks: commands whose arguments reach the handler as they are,
   * without the JSON round trip, so that its cost can be measured apart.
   */
  argumentsAsGiven?: readonly string[];
}

export interface BridgeStandIn {
  readonly host: HalvoreHost;
  /** Every invoke, in order, with its arguments as the back end received them. */
  readonly calls: RecordedCall[];
  /** Adds or replaces a command handler. */
  handle(cmd: string, handler: CommandHandler): void;
  /** Delivers an event to every subscriber, as the back end does. */
  emitFromBackend(event: string, payload?: unknown): void;
  /** The arguments of every call of `cmd`, in order. */
  callsOf(cmd: string): Record<string, unknown>[];
}

// Values cross the real bridge as JSON: a test must not pass because the
// stand-in handed over something the real one could not carry.
function viaJson<T>(value: T): T {
  return value === undefined ? (null as T) : (JSON.parse(JSON.stringify(value)) as T);
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function installBridgeStandIn(options: BridgeStandInOptions = {}): BridgeStandIn {
  const commands = new Map<string, CommandHandler>(Object.entries(options.commands ?? {}));
  const subscribers = new Set<(event: string, payload: unknown) => void>();
  const calls: RecordedCall[] = [];

  const emitFromBackend = (event: string, payload?: unknown): void => {
    const delivered = viaJson(payload);
    for (const fn of [...subscribers]) fn(event, delivered);
  };

  commands.set(
    'plugin:event|emit',
    commands.get('plugin:event|emit') ??
      ((args) => {
        emitFromBackend(String(args.event), args.payload);
        return null;
      }),
  );

  const answer = async (cmd: string, received: Record<string, unknown>): Promise<unknown> => {
    calls.push({ cmd, args: received });
    const handler = commands.get(cmd);
    if (handler === undefined) throw `Command ${cmd} not found`;
    try {
      return viaJson(await handler(received));
    } catch (error) {
      throw errorText(error);
    }
  };

  const host: HalvoreHost = Object.freeze({
    label: options.label ?? 'main',
    async invoke(cmd: string, args: object): Promise<unknown> {
      const asGiven = options.argumentsAsGiven?.includes(cmd) ?? false;
      return answer(cmd, (asGiven ? args : viaJson(args)) as Record<string, unknown>);
    },
    async invokeJson(cmd: string, argsJson: string): Promise<unknown> {
      // As given: the text itself, unread, under `argsJson`.
      if (options.argumentsAsGiven?.includes(cmd) ?? false) return answer(cmd, { argsJson });
      let received: Record<string, unknown>;
      try {
        received = JSON.parse(argsJson) as Record<string, unknown>;
      } catch (error) {
        // The back end's wording for an argument text it cannot read.
        throw `invalid args \`args\` for command \`${cmd}\`: ${errorText(error)}`;
      }
      return answer(cmd, received);
    },
    subscribe(fn: (event: string, payload: unknown) => void): () => void {
      subscribers.add(fn);
      return () => {
        subscribers.delete(fn);
      };
    },
  });

  Object.defineProperty(window, '__HALVORE__', {
    value: host,
    configurable: true,
    writable: false,
  });

  return {
    host,
    calls,
    handle: (cmd, handler) => {
      commands.set(cmd, handler);
    },
    emitFromBackend,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}

/**
 * Calls a command by its name, for tests of a stand-in that send what no
 * typed function would: a missing argument, a command from a table of cases,
 * a command the back end does not have yet.
 */
export function invokeUnchecked(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return invoke(cmd, args);
}

/** Removes the stand-in; the shared test setup calls this after every test. */
export function uninstallBridgeStandIn(): void {
  delete window.__HALVORE__;
}
