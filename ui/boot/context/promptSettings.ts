/** The system prompt and the screenshot settings of the window. */
import { useCallback, useMemo, useState } from 'react';
import { DEFAULT_SYSTEM_PROMPT } from '../../answers/prompts';
import {
  DEFAULT_SCREENSHOT_AUTO_PROMPT,
  DEFAULT_SCREENSHOT_CONFIGURATION,
  readScreenshotConfiguration,
  type ScreenshotConfiguration,
} from '../../settings/screenshot';
import { safeLocalStorage, STORAGE_KEYS } from '../../settings/storage';

export { DEFAULT_SCREENSHOT_AUTO_PROMPT, type ScreenshotConfiguration };

export interface PromptSettings {
  systemPrompt: string;
  setSystemPrompt: (prompt: string) => void;
  screenshotConfiguration: ScreenshotConfiguration;
  setScreenshotConfiguration: (config: ScreenshotConfiguration) => void;
}

export function usePromptSettings(): { value: PromptSettings; load: () => void } {
  const [systemPrompt, setSystemPrompt] = useState<string>(
    () => safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT) || DEFAULT_SYSTEM_PROMPT,
  );
  const [screenshotConfiguration, setScreenshotConfiguration] = useState<ScreenshotConfiguration>(() => ({
    ...DEFAULT_SCREENSHOT_CONFIGURATION,
  }));

  const load = useCallback(() => {
    const prompt = safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT);
    if (prompt) setSystemPrompt(prompt);

    try {
      const stored = readScreenshotConfiguration();
      if (stored !== null) setScreenshotConfiguration(stored);
    } catch (error) {
      console.warn('Failed to parse screenshot configuration', error);
    }
  }, []);

  const value = useMemo(
    () => ({ systemPrompt, setSystemPrompt, screenshotConfiguration, setScreenshotConfiguration }),
    [systemPrompt, screenshotConfiguration],
  );
  return { value, load };
}
