/** The system prompt and the screenshot settings of the window. */
import { useCallback, useMemo, useState } from 'react';
import { DEFAULT_SYSTEM_PROMPT } from '../../answers/prompts';
import { DEFAULT_SCREENSHOT_AUTO_PROMPT, type ScreenshotConfiguration } from '../../settings/screenshot';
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
  const [screenshotConfiguration, setScreenshotConfiguration] = useState<ScreenshotConfiguration>({
    mode: 'manual',
    autoPrompt: DEFAULT_SCREENSHOT_AUTO_PROMPT,
    enabled: true,
  });

  const load = useCallback(() => {
    const prompt = safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT);
    if (prompt) setSystemPrompt(prompt);

    const screenshotText = safeLocalStorage.getItem(STORAGE_KEYS.SCREENSHOT_CONFIG);
    if (screenshotText !== null) {
      try {
        const stored = JSON.parse(screenshotText) as Partial<ScreenshotConfiguration>;
        setScreenshotConfiguration({
          mode: stored.mode || 'manual',
          autoPrompt: stored.autoPrompt || DEFAULT_SCREENSHOT_AUTO_PROMPT,
          enabled: stored.enabled ?? false,
        });
      } catch (error) {
        console.warn('Failed to parse screenshot configuration', error);
      }
    }
  }, []);

  const value = useMemo(
    () => ({ systemPrompt, setSystemPrompt, screenshotConfiguration, setScreenshotConfiguration }),
    [systemPrompt, screenshotConfiguration],
  );
  return { value, load };
}
