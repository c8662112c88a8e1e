import { afterEach, describe, expect, it, vi } from 'vitest';
import { getCustomizableState, updateCursorType } from './customizable';
import {
  clampOverlayDimensions,
  DEFAULT_CONTROLS,
  getOverlayCustomizationState,
  isOverlayControlEnabled,
  normalizeState,
  resolveExpandedHeight,
  updateOverlayCustomization,
} from './overlayCustomization';
import { getResponseSettings, updateLanguage } from './responseSettings';
import { getSavedResume, saveResume } from './resume';
import {
  checkShortcutConflicts,
  DEFAULT_SHORTCUT_ACTIONS,
  formatShortcutKeyForDisplay,
  getShortcutsConfig,
  updateShortcutBinding,
  validateShortcutKey,
} from './shortcuts';
import { getStealthModeEnabled, setStealthModeEnabled } from './stealth';
import { onStorageChange, safeLocalStorage } from './storage';

afterEach(() => {
  vi.restoreAllMocks();
});

const store = (key: string, value: unknown) =>
  localStorage.setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null') as unknown;

describe('overlay customization', () => {
  it('completes a partial record and stores the upgrade of an old expanded height', () => {
    store('overlay_customization', { dimensions: { expandedHeight: 480 } });
    const expected = {
      dimensions: { width: 600, collapsedHeight: 100, expandedHeight: 600 },
      iconSize: 'md',
      controls: DEFAULT_CONTROLS,
    };
    expect(getOverlayCustomizationState()).toEqual(expected);
    expect(stored('overlay_customization')).toEqual(expected);
  });

  it('gives the defaults (width 480) when nothing is stored, and writes nothing', () => {
    expect(getOverlayCustomizationState().dimensions).toEqual({
      width: 480,
      collapsedHeight: 100,
      expandedHeight: 600,
    });
    expect(localStorage.getItem('overlay_customization')).toBeNull();
  });

  it.each([
    [700, 700],
    [800, 720],
    [519, 600],
    [520, 520],
    [0, 600],
    [-5, 600],
    ['abc', 600],
    [undefined, 600],
  ])('expanded height %s resolves to %s', (value, expected) => {
    expect(resolveExpandedHeight(value)).toBe(expected);
  });

  it.each([
    [200, 400],
    [1200, 1000],
    [0, 600],
    [750, 750],
  ])('width %s becomes %s', (width, expected) => {
    expect(normalizeState({ dimensions: { width } }).dimensions.width).toBe(expected);
  });

  it.each([
    ['xl', 'md'],
    ['sm', 'sm'],
    ['lg', 'lg'],
  ])('icon size %s reads as %s', (iconSize, expected) => {
    expect(normalizeState({ iconSize }).iconSize).toBe(expected);
  });

  it('turns off only a control stored exactly false; unknown members are dropped', () => {
    const state = normalizeState({ controls: { updater: false, dragHandle: 0 }, extra: 1 });
    expect(isOverlayControlEnabled(state, 'updater')).toBe(false);
    expect(isOverlayControlEnabled(state, 'dragHandle')).toBe(true);
    expect(isOverlayControlEnabled(state, 'systemAudio')).toBe(true);
    expect(state).not.toHaveProperty('extra');
  });

  it('merges a partial update member by member and clamps it', () => {
    store('overlay_customization', { dimensions: { width: 500 }, controls: { updater: false } });
    const next = updateOverlayCustomization({ dimensions: { collapsedHeight: 500 }, controls: { dashboard: false } });
    expect(next.dimensions).toEqual({ width: 500, collapsedHeight: 220, expandedHeight: 600 });
    expect(next.controls.updater).toBe(false);
    expect(next.controls.dashboard).toBe(false);
    expect(stored('overlay_customization')).toEqual(next);
  });

  it('clamps dimensions from the current record without storing', () => {
    store('overlay_customization', { dimensions: { width: 700, collapsedHeight: 150, expandedHeight: 650 } });
    expect(clampOverlayDimensions({ expandedHeight: 900 }, true)).toEqual({
      width: 700,
      collapsedHeight: 150,
      expandedHeight: 720,
    });
    expect(clampOverlayDimensions({ width: 100 }, false).width).toBe(400);
    expect(stored('overlay_customization')).toEqual({
      dimensions: { width: 700, collapsedHeight: 150, expandedHeight: 650 },
    });
  });

  it('reads an unparsable record as the defaults, logs, and keeps it', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    store('overlay_customization', '{oops');
    expect(getOverlayCustomizationState().dimensions.width).toBe(480);
    expect(error).toHaveBeenCalledWith('Failed to get overlay customization:', expect.anything());
    expect(localStorage.getItem('overlay_customization')).toBe('{oops');
  });
});

describe('shortcuts', () => {
  it('overlays stored bindings on all seven defaults', () => {
    store('shortcuts', { bindings: { toggle_window: { action: 'toggle_window', key: 'alt+w', enabled: true } } });
    const config = getShortcutsConfig();
    expect(Object.keys(config.bindings)).toEqual(DEFAULT_SHORTCUT_ACTIONS.map((a) => a.id));
    expect(config.bindings.toggle_window?.key).toBe('alt+w');
    expect(config.bindings.move_window).toEqual({ action: 'move_window', key: 'ctrl', enabled: true });
    expect(config.customActions).toEqual([]);
  });

  it.each([
    ['finds an enabled binding ignoring case', 'CTRL+SHIFT+D', 'screenshot', null, ['toggle_dashboard']],
    ['never reports the asking action', 'ctrl+shift+d', 'toggle_dashboard', null, null],
    ['ignores a disabled binding', 'ctrl+shift+d', 'screenshot', false, null],
  ])('conflict check %s', (_, key, actionId, dashboardEnabled, expected) => {
    if (dashboardEnabled === false) updateShortcutBinding('toggle_dashboard', 'ctrl+shift+d', false);
    const result = checkShortcutConflicts(key, actionId);
    expect(result).toEqual(expected === null ? null : { key, actions: expected });
  });

  it.each([
    ['ctrl+shift+d', true],
    ['alt+f12', true],
    [' Ctrl + K ', true],
    ['cmd+space', true],
    ['d', false],
    ['ctrl', false],
    ['ctrl+é', false],
    ['shift+f13', false],
    // Keys the back end cannot register would make it refuse the whole table.
    ['ctrl+return', false],
    ['ctrl+grave', false],
    ['ctrl+plus', false],
  ])('validateShortcutKey(%j) is %s', (key, valid) => {
    expect(validateShortcutKey(key)).toBe(valid);
  });

  it('formats a key for display', () => {
    expect(formatShortcutKeyForDisplay('ctrl+shift+d')).toBe('Ctrl + Shift + D');
  });
});

describe('small records', () => {
  it('completes customizable state member by member', () => {
    store('customizable', { cursor: { type: 'default' } });
    expect(getCustomizableState()).toEqual({
      appIcon: { isVisible: true },
      alwaysOnTop: { isEnabled: false },
      autostart: { isEnabled: true },
      cursor: { type: 'default' },
    });
    updateCursorType('auto');
    expect(stored('customizable')).toMatchObject({ cursor: { type: 'auto' }, autostart: { isEnabled: true } });
  });

  it('completes response settings and updates one field', () => {
    store('response_settings', { autoScroll: false });
    expect(getResponseSettings()).toEqual({ responseLength: 'auto', language: 'english', autoScroll: false });
    expect(updateLanguage('german')).toEqual({ responseLength: 'auto', language: 'german', autoScroll: false });
  });

  it.each([
    [null, true],
    ['true', true],
    ['false', false],
    ['yes', false],
  ])('stored stealth %j reads as %s', (value, expected) => {
    if (value !== null) localStorage.setItem('overlay_stealth_mode', value);
    expect(getStealthModeEnabled()).toBe(expected);
  });

  it('saves the résumé trimmed and removes it when blank', () => {
    saveResume('  my cv  ');
    expect(localStorage.getItem('halvore_user_resume')).toBe('my cv');
    expect(getSavedResume()).toBe('my cv');
    saveResume('   ');
    expect(localStorage.getItem('halvore_user_resume')).toBeNull();
    expect(getSavedResume()).toBeNull();
  });
});

describe('a failing store', () => {
  it('reads as absent, loses writes and logs the record texts', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('unavailable');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(safeLocalStorage.getItem('theme')).toBeNull();
    expect(() => safeLocalStorage.setItem('theme', 'dark')).not.toThrow();
    expect(getStealthModeEnabled()).toBe(true);
    expect(error).toHaveBeenCalledWith('Failed to read stealth mode setting:', expect.any(Error));
    setStealthModeEnabled(false);
    expect(error).toHaveBeenCalledWith('Failed to save stealth mode setting:', expect.any(Error));
    expect(getShortcutsConfig().bindings.screenshot?.key).toBe('ctrl+shift+s');
    updateShortcutBinding('screenshot', 'alt+s');
    expect(error).toHaveBeenCalledWith('Failed to save shortcuts config:', expect.any(Error));
  });
});

describe('cross-window changes', () => {
  it('hears only the watched keys', () => {
    const heard: [string, string | null][] = [];
    const stop = onStorageChange(['theme'], (key, value) => heard.push([key, value]));
    window.dispatchEvent(new StorageEvent('storage', { key: 'theme', newValue: 'dark' }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'shortcuts', newValue: '{}' }));
    stop();
    window.dispatchEvent(new StorageEvent('storage', { key: 'theme', newValue: 'light' }));
    expect(heard).toEqual([['theme', 'dark']]);
  });
});
