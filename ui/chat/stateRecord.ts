import { useState, useSyncExternalStore } from 'react';

export type StateRecordUpdate<T> = Partial<T> | ((current: T) => Partial<T>);
export type StateRecordReplace<T> = T | ((current: T) => T);

export interface StateRecord<T> {
  /** The record of the current render. */
  state: T;
  /** The latest record, also between a change and the render that shows it. */
  current: () => T;
  /** Merges a change, given or computed from the latest record. */
  update: (change: StateRecordUpdate<T>) => void;
  /** Replaces the whole record. */
  replace: (next: StateRecordReplace<T>) => void;
}

interface RecordStore<T> {
  current: () => T;
  update: (change: StateRecordUpdate<T>) => void;
  replace: (next: StateRecordReplace<T>) => void;
  subscribe: (listener: () => void) => () => void;
}

function createRecordStore<T extends object>(initial: T): RecordStore<T> {
  let latest = initial;
  const listeners = new Set<() => void>();
  const set = (value: T) => {
    latest = value;
    for (const listener of [...listeners]) listener();
  };
  return {
    current: () => latest,
    replace: (next) => set(typeof next === 'function' ? (next as (current: T) => T)(latest) : next),
    update: (change) => set({ ...latest, ...(typeof change === 'function' ? change(latest) : change) }),
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/**
 * One state record whose latest value asynchronous work can read at once.
 * A question's work runs across many awaits and must see what happened
 * meanwhile (a cancel, a new conversation); React's own state only shows it
 * at the next render. The operations never change.
 */
export function useStateRecord<T extends object>(initial: () => T): StateRecord<T> {
  const [store] = useState(() => createRecordStore(initial()));
  const state = useSyncExternalStore(store.subscribe, store.current);
  return { state, current: store.current, update: store.update, replace: store.replace };
}
