/**
 * The application context, one React context per concern: a component that
 * reads only one concern (the overlay chrome, say) is not re-rendered when
 * another changes. `useApp` reads them all.
 */
import { createContext, useContext, useMemo } from 'react';
import { isOverlayControlEnabled, OVERLAY_ICON_SIZE_CLASS } from '../../settings/overlayCustomization';
import type { OverlaySettings } from './overlaySettings';
import type { PromptSettings } from './promptSettings';
import type { ProviderSettings } from './providerSettings';
import type { SessionSettings } from './sessionSettings';
import type { StealthSettings } from './stealthMode';
import type { WindowSettings } from './windowSettings';

export interface SettingsLoad {
  /** Reads every setting from storage again (also how another window's changes arrive). */
  loadData: () => void;
}

export type AppContextValue = PromptSettings &
  ProviderSettings &
  WindowSettings &
  SessionSettings &
  OverlaySettings &
  StealthSettings &
  SettingsLoad;

export const PromptSettingsContext = createContext<PromptSettings | null>(null);
export const ProviderSettingsContext = createContext<ProviderSettings | null>(null);
export const WindowSettingsContext = createContext<WindowSettings | null>(null);
export const SessionSettingsContext = createContext<SessionSettings | null>(null);
export const OverlaySettingsContext = createContext<OverlaySettings | null>(null);
export const StealthSettingsContext = createContext<StealthSettings | null>(null);
export const SettingsLoadContext = createContext<SettingsLoad | null>(null);

const OUTSIDE = 'useApp must be used within a AppProvider';

export function useApp(): AppContextValue {
  const prompt = useContext(PromptSettingsContext);
  const providers = useContext(ProviderSettingsContext);
  const windowSettings = useContext(WindowSettingsContext);
  const session = useContext(SessionSettingsContext);
  const overlay = useContext(OverlaySettingsContext);
  const stealth = useContext(StealthSettingsContext);
  const load = useContext(SettingsLoadContext);
  const value = useMemo(
    () =>
      prompt && providers && windowSettings && session && overlay && stealth && load
        ? { ...prompt, ...providers, ...windowSettings, ...session, ...overlay, ...stealth, ...load }
        : null,
    [prompt, providers, windowSettings, session, overlay, stealth, load],
  );
  if (value === null) throw new Error(OUTSIDE);
  return value;
}

/** The overlay's look for its controls; reads the overlay settings only. */
export function useOverlayChrome() {
  const overlay = useContext(OverlaySettingsContext);
  if (overlay === null) throw new Error(OUTSIDE);
  const { overlayCustomization } = overlay;
  return useMemo(() => {
    const sizes = OVERLAY_ICON_SIZE_CLASS[overlayCustomization.iconSize] ?? OVERLAY_ICON_SIZE_CLASS.md;
    return {
      overlayCustomization,
      iconButtonClass: sizes.button,
      iconClass: sizes.icon,
      isControlEnabled: (id: string) => isOverlayControlEnabled(overlayCustomization, id),
    };
  }, [overlayCustomization]);
}
