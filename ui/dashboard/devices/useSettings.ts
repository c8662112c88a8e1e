import { useCallback } from 'react';
import { storeScreenshotConfiguration, type ScreenshotConfiguration } from '../../settings/screenshot';

export interface ScreenshotSettings {
  screenshotConfiguration: ScreenshotConfiguration;
  setScreenshotConfiguration: (configuration: ScreenshotConfiguration) => void;
}

export interface ScreenshotHandlers {
  handleScreenshotModeChange: (mode: string) => void;
  handleScreenshotPromptChange: (prompt: string) => void;
  handleScreenshotEnabledChange: (enabled: boolean) => void;
}

/**
 * The settings pages' view of the application context: its values passed
 * through, and the screenshot handlers, each of which replaces one field of
 * the record, puts it into the context and stores it whole.
 */
export function useSettings<T extends ScreenshotSettings>(app: T): T & ScreenshotHandlers {
  const { screenshotConfiguration, setScreenshotConfiguration } = app;
  const change = useCallback(
    (field: Partial<ScreenshotConfiguration>) => {
      const next = { ...screenshotConfiguration, ...field };
      setScreenshotConfiguration(next);
      storeScreenshotConfiguration(next);
    },
    [screenshotConfiguration, setScreenshotConfiguration],
  );
  return {
    ...app,
    handleScreenshotModeChange: useCallback((mode: string) => change({ mode }), [change]),
    handleScreenshotPromptChange: useCallback((autoPrompt: string) => change({ autoPrompt }), [change]),
    handleScreenshotEnabledChange: useCallback((enabled: boolean) => change({ enabled }), [change]),
  };
}
