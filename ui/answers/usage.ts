/**
 * The service's usage figures, one shared copy per window: fetched at most
 * every 30 s unless forced, one fetch in flight shared by every caller, and
 * polling held by the views that show them.
 */
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { fetchUsage, getAppVersion } from '../bridge';

export interface ManagedUsage {
  tier?: string;
  minutes_used?: number;
  quota_minutes?: number;
  monthly_budget_cents?: number;
  current_period_spend_cents?: number;
  reset_date?: string;
  [key: string]: unknown;
}

export const MANAGED_USAGE_MIN_INTERVAL_MS = 30_000;
export const MANAGED_USAGE_POLL_MS = 60_000;
export const MANAGED_USAGE_UPDATED_EVENT = 'halvore:usage-updated';

const NOT_LOADED = Symbol('not loaded');

let cachedUsage: ManagedUsage | null | typeof NOT_LOADED = NOT_LOADED;
let cachedError: string | null = null;
let lastFetchAt = 0;
let inFlight: Promise<ManagedUsage | null> | null = null;
const listeners = new Set<() => void>();
let pollTimer: ReturnType<typeof setInterval> | null = null;
let pollHolders = 0;

function currentUsage(): ManagedUsage | null {
  return cachedUsage === NOT_LOADED ? null : cachedUsage;
}

function notify(): void {
  for (const listener of [...listeners]) listener();
  window.dispatchEvent(new CustomEvent(MANAGED_USAGE_UPDATED_EVENT, { detail: currentUsage() }));
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

/** The usage, from the cache or the service; never fails. */
export function fetchManagedUsage(options: { force?: boolean } = {}): Promise<ManagedUsage | null> {
  if (!options.force && cachedUsage !== NOT_LOADED && Date.now() - lastFetchAt < MANAGED_USAGE_MIN_INTERVAL_MS) {
    return Promise.resolve(cachedUsage);
  }
  if (inFlight !== null) return inFlight;
  const fetching = (async () => {
    try {
      const usage = (await fetchUsage()) as ManagedUsage | null;
      cachedUsage = usage;
      cachedError = null;
      lastFetchAt = Date.now();
    } catch (error) {
      const message = messageOf(error);
      console.warn('Failed to fetch managed usage:', message);
      cachedError = message;
      if (cachedUsage === NOT_LOADED) cachedUsage = null;
    } finally {
      inFlight = null;
    }
    notify();
    return currentUsage();
  })();
  inFlight = fetching;
  return fetching;
}

/** Marks the cache stale; the next call fetches. */
export function invalidateManagedUsageCache(): void {
  lastFetchAt = 0;
}

export function refreshManagedUsageAfterChat(): Promise<ManagedUsage | null> {
  invalidateManagedUsageCache();
  return fetchManagedUsage();
}

export function subscribeManagedUsage(callback: () => void): () => void {
  listeners.add(callback);
  return () => {
    listeners.delete(callback);
  };
}

export function getCachedManagedUsage(): ManagedUsage | null {
  return currentUsage();
}

export function getCachedManagedUsageError(): string | null {
  return cachedError;
}

/**
 * Holds the polling; the first holder's tick runs every 60 s until the last
 * holder releases it.
 */
export function retainManagedUsagePolling(tick: () => void): () => void {
  pollHolders += 1;
  if (pollTimer === null) pollTimer = setInterval(tick, MANAGED_USAGE_POLL_MS);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    pollHolders = Math.max(0, pollHolders - 1);
    if (pollHolders === 0 && pollTimer !== null) {
      clearInterval(pollTimer);
      pollTimer = null;
    }
  };
}

/** Forgets everything; for tests. */
export function resetManagedUsageForTests(): void {
  cachedUsage = NOT_LOADED;
  cachedError = null;
  lastFetchAt = 0;
  inFlight = null;
  listeners.clear();
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  pollHolders = 0;
}

export interface ManagedUsageView {
  usage: ManagedUsage | null;
  loading: boolean;
  error: string | null;
  refresh: (force?: boolean) => Promise<ManagedUsage | null>;
}

export function useManagedUsage(): ManagedUsageView {
  const usage = useSyncExternalStore(subscribeManagedUsage, getCachedManagedUsage);
  const error = useSyncExternalStore(subscribeManagedUsage, getCachedManagedUsageError);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    void fetchManagedUsage().finally(() => {
      if (live) setLoading(false);
    });
    const release = retainManagedUsagePolling(() => void fetchManagedUsage({ force: true }));
    return () => {
      live = false;
      release();
    };
  }, []);

  const refresh = useCallback((force = true) => fetchManagedUsage({ force }), []);
  return { usage, loading, error, refresh };
}

export interface VersionView {
  version: string;
  isLoading: boolean;
  error: string | null;
}

// The version command's own failure gives "Unknown"; anything else that goes
// wrong on the way is reported as a failure to load.
async function readVersion(): Promise<string> {
  try {
    return await getAppVersion();
  } catch (error) {
    console.error('Failed to get app version:', error);
    return 'Unknown';
  }
}

export function useVersion(): VersionView {
  const [state, setState] = useState<VersionView>({ version: '', isLoading: true, error: null });
  useEffect(() => {
    let live = true;
    void (async () => {
      let next: VersionView;
      try {
        next = { version: await readVersion(), isLoading: false, error: null };
      } catch (error) {
        console.error('Failed to fetch version:', error);
        next = { version: 'Unknown', isLoading: false, error: 'Failed to load version' };
      }
      if (live) setState(next);
    })();
    return () => {
      live = false;
    };
  }, []);
  return state;
}
