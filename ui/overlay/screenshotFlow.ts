/**
 * Two shared pieces of the screenshot flow: when a failed window capture
 * turns into an area selection, and the slot through which a running
 * interview takes screenshots over.
 */

/**
 * The back end's words for "there was no window to capture"; it puts them in
 * brackets inside a longer message.
 */
export const NO_WINDOWS_PATTERNS: readonly string[] = Object.freeze([
  'No capturable windows found',
  'window enumeration is returning zero windows',
]);

/** Whether a window capture failed for want of windows, so the user should pick an area instead. */
export function shouldFallbackToSelectionMode(screenshotEnabled: boolean, message: string): boolean {
  // Whether screenshots are on does not change what the failure means.
  void screenshotEnabled;
  return typeof message === 'string' && NO_WINDOWS_PATTERNS.some((pattern) => message.includes(pattern));
}

export interface InterviewScreenshotDelegate {
  isActive: () => boolean;
  submit: (imageBase64: string, prompt?: string) => Promise<unknown>;
}

let interviewScreenshotDelegate: InterviewScreenshotDelegate | null = null;

/** Set by a running interview while it captures; null clears it. */
export function setInterviewScreenshotDelegate(delegate: InterviewScreenshotDelegate | null): void {
  interviewScreenshotDelegate = delegate;
}

export function getInterviewScreenshotDelegate(): InterviewScreenshotDelegate | null {
  return interviewScreenshotDelegate;
}
