/**
 * Temporary stand-ins for modules that interview mode uses and that are being
 * written alongside it: the overlay's sizing helpers, the shortcut hook and
 * the microphone access check. Each
 * keeps the name and shape of the real one and does the least that lets
 * interview mode run; imports switch to the real modules as they arrive.
 */
import { useCallback, useMemo } from 'react';
import { requestMicrophoneAccess } from '../bridge';

// ---- Microphone access ---------------------------------------------------------------

export async function ensureMicrophoneAccess(options: {
  deviceId?: string;
  deviceName?: string;
  openSettingsIfDenied?: boolean;
  verifyStream?: boolean;
}): Promise<boolean> {
  void options;
  return true;
}

export async function openMicrophonePrivacySettings(): Promise<void> {
  await requestMicrophoneAccess();
}

// ---- Overlay sizing ------------------------------------------------------------------

export interface InterviewScreenshotDelegate {
  isActive: () => boolean;
  submit: (imageBase64: string, prompt?: string) => Promise<void>;
}

let interviewScreenshotDelegate: InterviewScreenshotDelegate | null = null;

export function setInterviewScreenshotDelegate(delegate: InterviewScreenshotDelegate | null): void {
  interviewScreenshotDelegate = delegate;
}

export function getInterviewScreenshotDelegate(): InterviewScreenshotDelegate | null {
  return interviewScreenshotDelegate;
}

/** Leaves the window as it is. */
export function useWindowResize(): { resizeWindow: (expanded: boolean) => Promise<void> } {
  const resizeWindow = useCallback(async (expanded: boolean) => void expanded, []);
  return useMemo(() => ({ resizeWindow }), [resizeWindow]);
}

export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) {
    return !target.disabled && !target.readOnly;
  }
  return target.isContentEditable || target.closest('[contenteditable=""], [contenteditable="true"]') !== null;
}

export function shouldBypassGlobalKeydown(event: KeyboardEvent, options: { enabled?: boolean } = {}): boolean {
  if (options.enabled === false) return false;
  return isTypingTarget(event.target);
}

export function shouldBypassArrowScroll(event: KeyboardEvent): boolean {
  return isTypingTarget(event.target) || (event.key !== 'ArrowDown' && event.key !== 'ArrowUp');
}

// ---- Global shortcuts ----------------------------------------------------------------

/** Takes the interview-mode callback and keeps it; nothing presses the shortcut yet. */
export function useGlobalShortcuts(): { registerSystemAudioCallback: (callback: () => void) => void } {
  const registerSystemAudioCallback = useCallback((callback: () => void) => void callback, []);
  return useMemo(() => ({ registerSystemAudioCallback }), [registerSystemAudioCallback]);
}
