/** How the screenshot button and shortcut behave; the application context holds the window's copy. */
export interface ScreenshotConfiguration {
  /** "auto" sends the picture with `autoPrompt` at once; "manual" attaches it to the next question. */
  mode: string;
  autoPrompt: string;
  /** On: capture the application window. Off: the user selects an area of a monitor. */
  enabled: boolean;
}

export const DEFAULT_SCREENSHOT_AUTO_PROMPT = 'Analyze this screenshot and provide insights';
