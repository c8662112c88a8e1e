/**
 * The only door from the front end to the back end.
 *
 * The desktop shell injects a frozen `window.__HALVORE__` before any page
 * script runs. Commands go through its `invoke`, each by its own typed
 * function (./commands, re-exported here); every back-end event, and every
 * event any window emits, arrives through its single `subscribe` callback,
 * and this module fans each one out to the handlers registered for that
 * event name.
 */
import { eventEmit } from './commands';
import { BRIDGE_MISSING, host, type HalvoreHost } from './host';

export { BRIDGE_MISSING, type HalvoreHost } from './host';
export * from './commands';
export type * from './records';
export { vectorJson, type VectorJson } from './vectorJson';

export type UnlistenFn = () => void;

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: BridgeEvent<T>) => void;

const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;

/** A registration; the same function may be registered more than once. */
interface Registration {
  handler: EventHandler<unknown>;
}

type Registry = Map<string, Set<Registration>>;

// One registry per host. In the program there is only ever one host; keying by
// it means a test that installs a fresh stand-in starts with no listeners.
const registries = new WeakMap<HalvoreHost, Registry>();

function registryFor(h: HalvoreHost): Registry {
  let registry = registries.get(h);
  if (registry === undefined) {
    const created: Registry = new Map();
    registries.set(h, created);
    // Subscribe once per host, lazily: pages that never listen cost nothing.
    h.subscribe((event, payload) => dispatch(created, event, payload));
    registry = created;
  }
  return registry;
}

function dispatch(registry: Registry, event: string, payload: unknown): void {
  const registrations = registry.get(event);
  if (registrations === undefined) return;
  // Copy first: a handler may unlisten itself or others while we iterate.
  for (const registration of [...registrations]) {
    if (!registrations.has(registration)) continue;
    try {
      registration.handler({ event, payload });
    } catch (error) {
      // One faulty handler must not starve the others of the event.
      console.error('Event handler failed:', error);
    }
  }
}

function checkEventName(name: string): void {
  if (!EVENT_NAME.test(name)) throw `invalid event name: ${name}`;
}

function register(event: string, handler: EventHandler<unknown>): UnlistenFn {
  checkEventName(event);
  const h = host();
  if (h === undefined) throw BRIDGE_MISSING;
  const registry = registryFor(h);
  let registrations = registry.get(event);
  if (registrations === undefined) {
    registrations = new Set();
    registry.set(event, registrations);
  }
  const registration: Registration = { handler };
  registrations.add(registration);
  return () => {
    const current = registry.get(event);
    if (current === undefined) return;
    current.delete(registration);
    if (current.size === 0) registry.delete(event);
  };
}

/**
 * Calls `handler` for every event named exactly `event` until the returned
 * function is called. The handler is registered before this resolves, so no
 * event emitted after the call is missed.
 */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return register(event, handler as EventHandler<unknown>);
}

/** Like `listen`, for the first matching event only. */
export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const unlisten = register(event, (e) => {
    unlisten();
    handler(e as BridgeEvent<T>);
  });
  return unlisten;
}

/**
 * Emits an event to every window, this one included; the back end delivers
 * it, so this window's own listeners see it like any other event.
 */
export async function emit(event: string, payload?: unknown): Promise<void> {
  checkEventName(event);
  await eventEmit({ event, payload: payload ?? null });
}

/** Whether this page runs inside the program's shell (the host object is there). */
export function insideShell(): boolean {
  return host() !== undefined;
}

/** The label of the window this page runs in; "main" outside the program. */
export function currentWindowLabel(): string {
  return host()?.label ?? 'main';
}

/** The event the shell sends a window's page when that window gains or loses focus. */
export const FOCUS_CHANGED_EVENT = 'window://focus-changed';

/**
 * Calls `handler` with true each time this window gains the keyboard focus
 * and with false each time it loses it, until the returned function is
 * called. Only this window's own changes arrive.
 */
export async function onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  return listen<boolean>(FOCUS_CHANGED_EVENT, (event) => handler(event.payload === true));
}
