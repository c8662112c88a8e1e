import { APP_NAME } from '../answers/prompts';
import { isObject, readJson, writeJson, type JsonObject } from './records';
import { STORAGE_KEYS } from './storage';

export type OverlayIconSize = 'sm' | 'md' | 'lg';

export interface OverlayDimensions {
  width: number;
  collapsedHeight: number;
  expandedHeight: number;
}

export const OVERLAY_CONTROL_IDS = [
  'systemAudio',
  'completionMic',
  'completionInput',
  'completionScreenshot',
  'completionFiles',
  'dashboard',
  'audioVisualizer',
  'ragIndicator',
  'statusIndicator',
  'dragHandle',
  'updater',
] as const;

export type OverlayControlId = (typeof OVERLAY_CONTROL_IDS)[number];

export interface OverlayCustomization {
  dimensions: OverlayDimensions;
  iconSize: OverlayIconSize;
  controls: Record<string, boolean>;
}

export interface OverlayCustomizationPatch {
  dimensions?: Partial<OverlayDimensions>;
  iconSize?: OverlayIconSize;
  controls?: Record<string, boolean>;
}

export const DEFAULT_EXPANDED_HEIGHT = 600;
export const LEGACY_EXPANDED_HEIGHT_THRESHOLD = 520;

export const OVERLAY_DIMENSION_LIMITS = Object.freeze({
  width: Object.freeze({ min: 400, max: 1000 }),
  collapsedHeight: Object.freeze({ min: 100, max: 220 }),
  expandedHeight: Object.freeze({ min: 320, max: 720 }),
});

export const DEFAULT_CONTROLS: Readonly<Record<OverlayControlId, boolean>> = Object.freeze(
  Object.fromEntries(OVERLAY_CONTROL_IDS.map((id) => [id, true])) as Record<OverlayControlId, boolean>,
);

export const DEFAULT_OVERLAY_CUSTOMIZATION: Readonly<OverlayCustomization> = Object.freeze({
  dimensions: Object.freeze({ width: 480, collapsedHeight: 100, expandedHeight: DEFAULT_EXPANDED_HEIGHT }),
  iconSize: 'md' as OverlayIconSize,
  controls: DEFAULT_CONTROLS,
});

export type OverlayControlGroup = 'idle' | 'listening' | 'chrome';

export interface OverlayControlLabel {
  label: string;
  description: string;
  group: OverlayControlGroup;
}

/** In the order the settings page lists them. */
export const OVERLAY_CONTROL_LABELS: Readonly<Record<OverlayControlId, OverlayControlLabel>> = Object.freeze({
  systemAudio: {
    label: 'Interview mode',
    description: 'Listen to the interviewer and auto-cue answers',
    group: 'idle',
  },
  completionMic: { label: 'Voice input', description: 'Microphone / VAD button in the text bar', group: 'idle' },
  completionInput: { label: 'Text input', description: 'Type a question and get an AI answer', group: 'idle' },
  completionScreenshot: { label: 'Screenshot', description: 'Capture window or screen region', group: 'idle' },
  completionFiles: { label: 'Attach files', description: 'Add images or files to your prompt', group: 'idle' },
  dashboard: { label: 'Dashboard', description: `Open the main ${APP_NAME} window`, group: 'idle' },
  audioVisualizer: {
    label: 'Audio waveform',
    description: 'Live level meter while listening',
    group: 'listening',
  },
  ragIndicator: {
    label: 'Wiki source badge',
    description: 'Shows which prep/wiki context is active',
    group: 'listening',
  },
  statusIndicator: {
    label: 'Status text',
    description: 'Transcribing / generating cue labels',
    group: 'listening',
  },
  dragHandle: { label: 'Drag handle', description: 'Move the overlay bar on screen', group: 'chrome' },
  updater: { label: 'App updater', description: 'Download update button when available', group: 'chrome' },
});

/**
 * Side of an overlay icon button and of the icon in it; the button is at
 * least as wide as it is high.
 */
export const OVERLAY_ICON_SIZE_CLASS: Readonly<Record<OverlayIconSize, { button: string; icon: string }>> = Object.freeze({
  sm: Object.freeze({ button: '1.75rem', icon: '0.875rem' }),
  md: Object.freeze({ button: '2.25rem', icon: '1rem' }),
  lg: Object.freeze({ button: '2.75rem', icon: '1.25rem' }),
});

function clamp(value: number, limits: { min: number; max: number }): number {
  return Math.min(limits.max, Math.max(limits.min, value));
}

/** The number of a stored value, or null when it is absent, zero or not a number. */
function positiveNumber(value: unknown): number | null {
  const n = Number(value);
  return value === null || value === undefined || !Number.isFinite(n) || n === 0 ? null : n;
}

export function resolveExpandedHeight(value: unknown): number {
  let height = Number(value);
  if (value === null || value === undefined || !(height > 0)) height = DEFAULT_EXPANDED_HEIGHT;
  // Records of older versions had a smaller expanded panel.
  if (height < LEGACY_EXPANDED_HEIGHT_THRESHOLD) height = DEFAULT_EXPANDED_HEIGHT;
  return clamp(height, OVERLAY_DIMENSION_LIMITS.expandedHeight);
}

export function normalizeState(record: unknown): OverlayCustomization {
  const r: JsonObject = isObject(record) ? record : {};
  const d: JsonObject = isObject(r.dimensions) ? r.dimensions : {};
  const controls: Record<string, boolean> = { ...DEFAULT_CONTROLS };
  if (isObject(r.controls)) Object.assign(controls, r.controls);
  return {
    dimensions: {
      width: clamp(positiveNumber(d.width) ?? 600, OVERLAY_DIMENSION_LIMITS.width),
      collapsedHeight: clamp(positiveNumber(d.collapsedHeight) ?? 100, OVERLAY_DIMENSION_LIMITS.collapsedHeight),
      expandedHeight: resolveExpandedHeight(d.expandedHeight),
    },
    iconSize: r.iconSize === 'sm' || r.iconSize === 'lg' ? r.iconSize : 'md',
    controls,
  };
}

function defaults(): OverlayCustomization {
  return structuredClone(DEFAULT_OVERLAY_CUSTOMIZATION) as OverlayCustomization;
}

export function getOverlayCustomizationState(): OverlayCustomization {
  try {
    const stored = readJson(STORAGE_KEYS.OVERLAY_CUSTOMIZATION);
    if (stored === null) return defaults();
    const normalized = normalizeState(stored);
    const storedExpanded = isObject(stored) && isObject(stored.dimensions) ? Number(stored.dimensions.expandedHeight) : NaN;
    if (
      storedExpanded > 0 &&
      storedExpanded < LEGACY_EXPANDED_HEIGHT_THRESHOLD &&
      normalized.dimensions.expandedHeight >= DEFAULT_EXPANDED_HEIGHT
    ) {
      // One-time upgrade of a record from an older version.
      setOverlayCustomizationState(normalized);
    }
    return normalized;
  } catch (error) {
    console.error('Failed to get overlay customization:', error);
    return defaults();
  }
}

export function setOverlayCustomizationState(record: OverlayCustomization): void {
  writeJson(STORAGE_KEYS.OVERLAY_CUSTOMIZATION, normalizeState(record), 'Failed to save overlay customization:');
}

export function updateOverlayCustomization(partial: OverlayCustomizationPatch): OverlayCustomization {
  const current = getOverlayCustomizationState();
  const merged = {
    dimensions: { ...current.dimensions, ...(partial.dimensions ?? {}) },
    iconSize: partial.iconSize ?? current.iconSize,
    controls: { ...current.controls, ...(partial.controls ?? {}) },
  };
  const next = normalizeState(merged);
  setOverlayCustomizationState(next);
  return next;
}

export function clampOverlayDimensions(partial: Partial<OverlayDimensions>, expanded: boolean): OverlayDimensions {
  const current = getOverlayCustomizationState().dimensions;
  const pick = (key: keyof OverlayDimensions) => Number(partial[key] ?? current[key]);
  const L = OVERLAY_DIMENSION_LIMITS;
  // `expanded` only decides which height is read first; both are clamped alike.
  void expanded;
  const expandedHeight = clamp(pick('expandedHeight'), L.expandedHeight);
  const collapsedHeight = clamp(pick('collapsedHeight'), L.collapsedHeight);
  return { width: clamp(pick('width'), L.width), collapsedHeight, expandedHeight };
}

export function isOverlayControlEnabled(record: OverlayCustomization, id: string): boolean {
  return record.controls[id] !== false;
}
