/**
 * Global shortcuts on the page's side. The back end registers the keys and
 * emits an event when one is pressed; this hook sends it the whole table and
 * routes those events to the overlay's registered callbacks.
 *
 * The listeners and callbacks are the page's, shared by every use of the
 * hook: each event has exactly one listener in the page, and the last
 * callback registered of each kind wins.
 */
import { useEffect, type RefObject } from 'react';
import {
  checkShortcutsRegistered as checkRegistered,
  getRegisteredShortcuts,
  listen,
  updateShortcuts as sendShortcuts,
  type UnlistenFn,
} from '../bridge';
import { getShortcutsConfig } from '../settings/shortcuts';

/** The in-page event that carries the back end's registration failures. */
export const SHORTCUT_REGISTRATION_ERROR_EVENT = 'shortcutRegistrationError';

/** Two screenshot presses closer than this run one screenshot. */
export const SCREENSHOT_DEBOUNCE_MS = 300;
const FOCUS_INPUT_DELAY_MS = 100;

type Callback = () => unknown;
type ListenerKind = 'focus' | 'audio' | 'screenshot' | 'systemAudio' | 'customShortcut' | 'registrationError';

/** The words each listener's removal failure is logged with, in installation order. */
const LISTENER_NAMES: Readonly<Record<ListenerKind, string>> = {
  focus: 'focus listener',
  audio: 'audio listener',
  screenshot: 'screenshot listener',
  systemAudio: 'system audio listener',
  customShortcut: 'custom shortcut listener',
  registrationError: 'shortcut registration error listener',
};

export type InputTarget = HTMLElement | RefObject<HTMLElement | null> | null;

const globalEventListeners: Partial<Record<ListenerKind, UnlistenFn>> = {};
let lastScreenshotEventTime = 0;
let globalInputRef: InputTarget = null;
let globalAudioCallback: Callback | null = null;
let globalScreenshotCallback: Callback | null = null;
let globalSystemAudioCallback: Callback | null = null;
const globalCustomShortcutCallbacks = new Map<string, Callback>();
/** The set-up under way or last finished; a new one waits for it. */
let setupChain: Promise<void> = Promise.resolve();

function inputElement(): HTMLElement | null {
  const target = globalInputRef;
  if (target === null) return null;
  return target instanceof HTMLElement ? target : target.current;
}

function onScreenshot(): void {
  const now = Date.now();
  if (now - lastScreenshotEventTime < SCREENSHOT_DEBOUNCE_MS) return;
  lastScreenshotEventTime = now;
  const callback = globalScreenshotCallback;
  if (callback === null) {
    console.warn('Screenshot shortcut triggered but no callback registered.');
    return;
  }
  try {
    const result = callback();
    if (result instanceof Promise) {
      result.catch((error: unknown) => console.error('Failed to run screenshot shortcut callback:', error));
    }
  } catch (error) {
    console.error('Screenshot shortcut callback failed:', error);
  }
}

function onCustomShortcut(payload: unknown): void {
  const action = (payload as { action?: unknown } | null)?.action;
  const callback = typeof action === 'string' ? globalCustomShortcutCallbacks.get(action) : undefined;
  if (callback === undefined) {
    console.warn(`No callback registered for custom shortcut: ${String(action)}`);
    return;
  }
  callback();
}

function removeListeners(): void {
  for (const kind of Object.keys(LISTENER_NAMES) as ListenerKind[]) {
    const unlisten = globalEventListeners[kind];
    if (unlisten === undefined) continue;
    delete globalEventListeners[kind];
    try {
      unlisten();
    } catch (error) {
      console.warn(`Error cleaning up ${LISTENER_NAMES[kind]}:`, error);
    }
  }
}

async function installListeners(): Promise<void> {
  removeListeners();
  try {
    globalEventListeners.focus = await listen('focus-text-input', () => {
      setTimeout(() => inputElement()?.focus(), FOCUS_INPUT_DELAY_MS);
    });
    globalEventListeners.audio = await listen('start-audio-recording', () => {
      globalAudioCallback?.();
    });
    globalEventListeners.screenshot = await listen('trigger-screenshot', onScreenshot);
    globalEventListeners.systemAudio = await listen('toggle-system-audio', () => {
      globalSystemAudioCallback?.();
    });
    globalEventListeners.customShortcut = await listen('custom-shortcut-triggered', (event) =>
      onCustomShortcut(event.payload),
    );
    globalEventListeners.registrationError = await listen('shortcut-registration-error', (event) => {
      window.dispatchEvent(new CustomEvent(SHORTCUT_REGISTRATION_ERROR_EVENT, { detail: event.payload }));
    });
  } catch (error) {
    console.error('Failed to setup event listeners:', error);
  }
}

/** Replaces the page's listeners with fresh ones, after any set-up under way. */
function setUpListeners(): Promise<void> {
  setupChain = setupChain.then(installListeners);
  return setupChain;
}

async function checkShortcutsRegistered(): Promise<boolean> {
  try {
    return await checkRegistered();
  } catch (error) {
    console.error('Failed to check shortcuts:', error);
    return false;
  }
}

async function getShortcuts(): Promise<Record<string, string> | null> {
  try {
    return await getRegisteredShortcuts();
  } catch (error) {
    console.error('Failed to get shortcuts:', error);
    return null;
  }
}

/** Sends the whole stored table; the back end replaces every binding with it. */
async function updateShortcuts(): Promise<boolean> {
  try {
    await sendShortcuts({ config: getShortcutsConfig() });
    return true;
  } catch (error) {
    console.error('Failed to update shortcuts:', error);
    return false;
  }
}

const operations = Object.freeze({
  checkShortcutsRegistered,
  getShortcuts,
  updateShortcuts,
  /** The field `focus-text-input` focuses: an element, or a ref to one. */
  registerInputRef: (target: InputTarget) => {
    globalInputRef = target;
  },
  registerAudioCallback: (callback: Callback | null) => {
    globalAudioCallback = callback;
  },
  registerScreenshotCallback: (callback: Callback | null) => {
    globalScreenshotCallback = callback;
  },
  /** Interview mode's start or stop. */
  registerSystemAudioCallback: (callback: Callback | null) => {
    globalSystemAudioCallback = callback;
  },
  registerCustomShortcutCallback: (action: string, callback: Callback) => {
    globalCustomShortcutCallbacks.set(action, callback);
  },
  unregisterCustomShortcutCallback: (action: string) => {
    globalCustomShortcutCallbacks.delete(action);
  },
});

export type GlobalShortcuts = typeof operations;

/**
 * Each mount installs the page's shortcut listeners afresh, replacing those
 * of an earlier mount; unmounting leaves them, so the overlay keeps working
 * while a view that used the hook is gone. The operations never change.
 */
export function useGlobalShortcuts(): GlobalShortcuts {
  useEffect(() => {
    void setUpListeners();
  }, []);
  return operations;
}

/** The page-wide state as a fresh page has it. */
export function resetGlobalShortcutsForTests(): void {
  removeListeners();
  lastScreenshotEventTime = 0;
  globalInputRef = null;
  globalAudioCallback = null;
  globalScreenshotCallback = null;
  globalSystemAudioCallback = null;
  globalCustomShortcutCallbacks.clear();
  setupChain = Promise.resolve();
}
