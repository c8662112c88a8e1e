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
 * Invokes a back-end command. Rejects with the back end's error text, a
 * plain string, exactly as given.
 */
export async function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const h = host();
  if (h === undefined) throw BRIDGE_MISSING;
  return (await h.invoke(cmd, args)) as T;
}
