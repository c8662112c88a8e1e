/**
 * Handlers shared by the overlay's question field and the conversation view's
 * follow-up field: the screen-recording settings button, Enter to submit, the
 * field setters, and the screenshot flow's area-selection results.
 */
import { useCallback, useMemo, type KeyboardEvent } from 'react';
import { openScreenRecordingSettings, SCREEN_RECORDING_PERMISSION_MESSAGE } from '../permissions/checks';
import type { ScreenshotConfiguration } from '../settings/screenshot';
import { useSelectionEvents } from './capture';
import type { StateRecordUpdate } from './stateRecord';

/** How long a handled area selection stays marked, so a repeated event is ignored. */
export const SELECTION_HANDLED_RESET_MS = 100;

export type FieldSetter<T> = (value: T | ((current: T) => T)) => void;

interface ErrorState {
  error: string | null;
}

/** Opens the desktop's screen-recording settings and keeps the permission message shown. */
export function useOpenScreenSettings<T extends ErrorState>(
  update: (change: StateRecordUpdate<T>) => void,
): () => Promise<void> {
  return useCallback(async () => {
    try {
      await openScreenRecordingSettings();
    } catch (error) {
      console.error('Failed to open screen recording settings:', error);
    }
    update({ error: SCREEN_RECORDING_PERMISSION_MESSAGE } as Partial<T>);
  }, [update]);
}

/** Enter (without Shift) submits the field unless an answer loads or the field is blank. */
export function useEnterToSubmit(
  current: () => { isLoading: boolean; input: string },
  submit: () => unknown,
): (event: KeyboardEvent<HTMLElement>) => void {
  return useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      if (event.key !== 'Enter' || event.shiftKey) return;
      event.preventDefault();
      const { isLoading, input } = current();
      if (!isLoading && input.trim() !== '') void submit();
    },
    [current, submit],
  );
}

/** One setter per field of a state record, each taking a value or a function of the current one. */
export function useFieldSetters<T extends object, K extends keyof T>(
  update: (change: StateRecordUpdate<T>) => void,
  keys: readonly K[],
): { [P in K]: FieldSetter<T[P]> } {
  const signature = keys.join('|');
  return useMemo(() => {
    const setters = {} as { [P in K]: FieldSetter<T[P]> };
    for (const key of signature.split('|') as K[]) {
      setters[key] = (value) =>
        update(
          (s) =>
            ({
              [key]: typeof value === 'function' ? (value as (c: T[typeof key]) => T[typeof key])(s[key]) : value,
            }) as unknown as Partial<T>,
        );
    }
    return setters;
  }, [update, signature]);
}

/** "auto" asks about the picture at once; "manual" attaches it to the next question. */
export function useApplyCapturedImage(
  handleScreenshotSubmit: (image: string, prompt?: string) => Promise<void>,
): (image: string, configuration: ScreenshotConfiguration) => Promise<void> {
  return useCallback(
    (image: string, configuration: ScreenshotConfiguration) =>
      configuration.mode === 'auto'
        ? handleScreenshotSubmit(image, configuration.autoPrompt)
        : handleScreenshotSubmit(image),
    [handleScreenshotSubmit],
  );
}

/** Whether this window's screenshot is under way, and whether its area selection was handled. */
export interface CaptureMarks {
  inProgress: boolean;
  selectionHandled: boolean;
}

export interface CaptureSelectionOptions {
  /** The marks of this window's screenshot, changed here as the selection ends. */
  marks: () => CaptureMarks;
  /** Applies the selected picture with the configuration of that moment. */
  apply: (image: string) => Promise<void>;
  /** Ends the screenshot's loading state. */
  stopLoading: () => void;
  later: (work: () => void, ms: number) => void;
  /** Called when the selection ends either way (a time-out to clear, say). */
  onSettled?: () => void;
}

/**
 * The area selection's results for a screenshot this window asked for: the
 * first picture is applied once, a closed selection ends the screenshot.
 */
export function useCaptureSelection({ marks, apply, stopLoading, later, onSettled }: CaptureSelectionOptions): void {
  useSelectionEvents({
    onSelection: (image) => {
      const m = marks();
      if (!m.inProgress || m.selectionHandled) return;
      m.selectionHandled = true;
      apply(image).catch((error: unknown) => console.error('Error processing selection:', error));
      stopLoading();
      m.inProgress = false;
      onSettled?.();
      later(() => {
        m.selectionHandled = false;
      }, SELECTION_HANDLED_RESET_MS);
    },
    onClosed: () => {
      onSettled?.();
      stopLoading();
      const m = marks();
      m.selectionHandled = false;
      m.inProgress = false;
    },
  });
}
