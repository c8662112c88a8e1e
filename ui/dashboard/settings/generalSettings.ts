/** What the general settings page shows for each record, kept apart from the components. */
import { APP_NAME } from '../../kit/brand';
import type { CustomizableState } from '../../settings/customizable';
import {
  OVERLAY_CONTROL_IDS,
  OVERLAY_CONTROL_LABELS,
  type OverlayControlGroup,
  type OverlayControlId,
  type OverlayCustomization,
  type OverlayDimensions,
  type OverlayIconSize,
} from '../../settings/overlayCustomization';

export type ThemeChoice = 'light' | 'dark' | 'system';

/** What the page reads and calls: the window's app and theme contexts. */
export interface GeneralSettingsContext {
  overlayCustomization: OverlayCustomization;
  setOverlayDimensions: (dimensions: Partial<OverlayDimensions>) => void;
  setOverlayIconSize: (size: OverlayIconSize) => void;
  updateOverlayControl: (id: string, enabled: boolean) => void;
  customizable: CustomizableState;
  toggleAutostart: (enabled: boolean) => Promise<void>;
  toggleAppIconVisibility: (visible: boolean) => Promise<void>;
  toggleAlwaysOnTop: (enabled: boolean) => Promise<void>;
  theme: ThemeChoice;
  setTheme: (theme: ThemeChoice) => void;
  transparency: number;
  onSetTransparency: (transparency: number) => void;
}

export const CONTROL_GROUPS: readonly { id: OverlayControlGroup; title: string; description: string }[] = Object.freeze([
  { id: 'idle', title: 'Idle bar', description: 'Shown when interview mode is off' },
  { id: 'listening', title: 'While listening', description: 'Shown during interview mode' },
  { id: 'chrome', title: 'Window chrome', description: 'Drag handle and updater on the overlay' },
]);

export const ICON_SIZE_OPTIONS: readonly { value: OverlayIconSize; label: string }[] = Object.freeze([
  { value: 'sm', label: 'Small' },
  { value: 'md', label: 'Medium' },
  { value: 'lg', label: 'Large' },
]);

export interface DimensionSlider {
  key: keyof OverlayDimensions;
  label: string;
  step: number;
  hint?: string;
}

/** The size sliders; their ranges are the store's limits. */
export const DIMENSION_SLIDERS: readonly DimensionSlider[] = Object.freeze([
  { key: 'width', label: 'Width', step: 10 },
  { key: 'collapsedHeight', label: 'Collapsed height', step: 2 },
  {
    key: 'expandedHeight',
    label: 'Expanded panel height',
    step: 20,
    hint: 'Used when a popover or listening panel is open',
  },
]);

/** The controls of a group, in the table's order. */
export function controlsOfGroup(group: OverlayControlGroup): OverlayControlId[] {
  return OVERLAY_CONTROL_IDS.filter((id) => OVERLAY_CONTROL_LABELS[id].group === group);
}

export const THEME_LABELS: Readonly<Record<ThemeChoice, string>> = Object.freeze({
  system: 'System',
  light: 'Light Mode',
  dark: 'Dark Mode',
});

/** "system" reads the dark text whatever the desktop's own theme. */
export function themeDescription(theme: ThemeChoice): string {
  return theme === 'light'
    ? 'Using light theme for better visibility in bright environments'
    : 'Using dark theme for comfortable viewing in low light';
}

/** A record without an autostart entry counts as launching at login. */
export function autostartEnabled(customizable: CustomizableState): boolean {
  return customizable.autostart?.isEnabled ?? true;
}

export function autostartDescription(enabled: boolean): string {
  return `${APP_NAME} ${enabled ? 'will launch automatically on system startup' : 'will not launch automatically'}`;
}

export function appIconTexts(visible: boolean): { label: string; description: string } {
  return visible
    ? { label: 'Hide Icon from Dock/Taskbar', description: 'Toggle to make App Icon Hidden' }
    : { label: 'Show Icon in Dock/Taskbar', description: 'Toggle to make App Icon Visible' };
}

export function alwaysOnTopTexts(enabled: boolean): { label: string; description: string; toggle: string } {
  return enabled
    ? {
        label: 'Disable Always On Top',
        description: 'Window stays above all other applications (default)',
        toggle: 'Toggle to Disabled always on top',
      }
    : {
        label: 'Enable Always On Top',
        description: 'Window behaves like normal applications',
        toggle: 'Toggle to Enabled always on top',
      };
}
