/**
 * The host object the desktop shell injects, and the one place that calls
 * its `invoke`. Only the bridge imports this module: the rest of the front end
 * calls the typed functions of ./commands, never a command by its name.
 */

/** What the shell injects as `window.__HALVORE__`. */
export interface HalvoreHost {
  readonly label: string;
  /** Resolves with the command's JSON value; rejects with the error text. */
  invoke(cmd: string, args: object): Promise<unknown>;
  /** Like invoke, with the argument object already written as JSON text, sent as it is. */
  invokeJson(cmd: string, argsJson: string): Promise<unknown>;
  subscribe(fn: (event: string, payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __HALVORE__?: HalvoreHost;
  }
}

export const BRIDGE_MISSING = 'Halvore bridge is not available';

export function host(): HalvoreHost | undefined {
  return typeof window === 'undefined' ? undefined : window.__HALVORE__;
}

/**
 * The refusal of arguments that JSON cannot carry (a function, a symbol, a
 * bigint, a cycle), in the back end's argument-error wording and naming the
 * top-level member that holds the value; undefined when they can be sent.
 * Left to the host, such a call could be sent as something else (JSON drops
 * functions) or never settle.
 */
export function unsendableArgs(cmd: string, args: unknown): string | undefined {
  let member = '';
  try {
    JSON.stringify(args, function (this: unknown, key: string, value: unknown) {
      if (this === args) member = key;
      const kind = typeof value;
      if (kind === 'function' || kind === 'symbol' || kind === 'bigint') {
        throw new TypeError(`a ${kind} cannot be sent`);
      }
      return value;
    });
    return undefined;
  } catch (error) {
    const cause = error instanceof Error ? error.message : String(error);
    return `invalid args \`${member || 'args'}\` for command \`${cmd}\`: ${cause}`;
  }
}

/**
 * Invokes a back-end command. Rejects with the back end's error text, a
 * plain string, exactly as given; arguments that cannot be sent reject at
 * once without reaching the host.
 */
export async function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const h = host();
  if (h === undefined) throw BRIDGE_MISSING;
  const refused = unsendableArgs(cmd, args);
  if (refused !== undefined) throw refused;
  return (await h.invoke(cmd, args)) as T;
}

/**
 * Invokes a back-end command whose argument object the caller has already
 * written as JSON text: the text goes into the message as it is, and nothing
 * walks the arguments value by value (a wiki search sends megabytes of
 * stored vectors). Only typed functions that write such a text from checked
 * parts call this (./commands); a text that is not JSON is refused by the
 * back end with the command's argument error.
 */
export async function invokeJson<T = unknown>(cmd: string, argsJson: string): Promise<T> {
  const h = host();
  if (h === undefined) throw BRIDGE_MISSING;
  return (await h.invokeJson(cmd, argsJson)) as T;
}
