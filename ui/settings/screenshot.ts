/** How the screenshot action works: a window capture (sent at once or attached) or an area selection. */
export interface ScreenshotConfiguration {
  /** "auto" sends the capture with `autoPrompt` as the question; "manual" attaches it. */
  mode: string;
  autoPrompt: string;
  /** Off means the action selects an area of a monitor instead. */
  enabled: boolean;
}

export const DEFAULT_SCREENSHOT_AUTO_PROMPT = 'Analyze this screenshot and provide insights';
