import { isObject, readJson, writeJson } from './records';
import { STORAGE_KEYS } from './storage';

/** How the screenshot action works: a window capture (sent at once or attached) or an area selection. */
export interface ScreenshotConfiguration {
  /** "auto" sends the capture with `autoPrompt` as the question; "manual" attaches it. */
  mode: string;
  autoPrompt: string;
  /** Off means the action selects an area of a monitor instead. */
  enabled: boolean;
}

export const DEFAULT_SCREENSHOT_AUTO_PROMPT = 'Analyze this screenshot and provide insights';

export const DEFAULT_SCREENSHOT_CONFIGURATION: Readonly<ScreenshotConfiguration> = Object.freeze({
  mode: 'manual',
  autoPrompt: DEFAULT_SCREENSHOT_AUTO_PROMPT,
  enabled: true,
});

/**
 * The stored record read field by field: a missing or empty mode or prompt
 * reads as its default, a missing `enabled` as false (area selection).
 * Null when nothing is stored; throws when the text does not parse.
 */
export function readScreenshotConfiguration(): ScreenshotConfiguration | null {
  const stored = readJson(STORAGE_KEYS.SCREENSHOT_CONFIG);
  if (stored === null) return null;
  const record = isObject(stored) ? (stored as Partial<ScreenshotConfiguration>) : {};
  return {
    mode: record.mode || DEFAULT_SCREENSHOT_CONFIGURATION.mode,
    autoPrompt: record.autoPrompt || DEFAULT_SCREENSHOT_AUTO_PROMPT,
    enabled: record.enabled ?? false,
  };
}

/** Stores the whole record; a failed write is ignored. */
export function storeScreenshotConfiguration(configuration: ScreenshotConfiguration): void {
  writeJson(STORAGE_KEYS.SCREENSHOT_CONFIG, configuration, 'Failed to save screenshot configuration:');
}
