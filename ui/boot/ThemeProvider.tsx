import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from 'react';
import { onStorageChange, safeLocalStorage, STORAGE_KEYS, THEME_WATCHED_KEYS } from '../settings/storage';
import { applyOverlaySurfaces } from './surfaces';

export type Theme = 'light' | 'dark' | 'system';

export const DEFAULT_TRANSPARENCY = 20;

export interface ThemeContextValue {
  theme: Theme;
  setTheme: (theme: Theme) => void;
  isSystemThemeDark: boolean;
  transparency: number;
  onSetTransparency: (transparency: number) => void;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function desktopPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

function parseTheme(value: string | null, fallback: Theme): Theme {
  return value === 'light' || value === 'dark' || value === 'system' ? value : fallback;
}

function parseTransparency(value: string | null): number {
  const n = parseInt(value ?? '', 10);
  return Number.isNaN(n) ? DEFAULT_TRANSPARENCY : n;
}

const ThemeContext = createContext<ThemeContextValue>({
  theme: 'system',
  setTheme: () => undefined,
  isSystemThemeDark: false,
  transparency: DEFAULT_TRANSPARENCY,
  onSetTransparency: () => undefined,
});

export function useTheme(): ThemeContextValue {
  return useContext(ThemeContext);
}

/** Puts the theme class on the root and recomputes the overlay surfaces for it. */
export function applyTheme(theme: Theme, transparency: number): void {
  const root = document.documentElement;
  root.classList.remove('light', 'dark');
  root.classList.add(theme === 'system' ? (desktopPrefersDark() ? 'dark' : 'light') : theme);
  applyOverlaySurfaces(transparency, root);
}

export interface ThemeProviderProps {
  children?: ReactNode;
  defaultTheme?: Theme;
  storageKey?: string;
}

export function ThemeProvider({ children, defaultTheme = 'system', storageKey = STORAGE_KEYS.THEME }: ThemeProviderProps) {
  const [theme, setThemeState] = useState<Theme>(() => parseTheme(safeLocalStorage.getItem(storageKey), defaultTheme));
  const [transparency, setTransparency] = useState<number>(() =>
    parseTransparency(safeLocalStorage.getItem(STORAGE_KEYS.TRANSPARENCY)),
  );

  // Another window changed the theme or the transparency.
  useEffect(
    () =>
      onStorageChange(THEME_WATCHED_KEYS, (key, value) => {
        if (value === null || value === '') return;
        if (key === STORAGE_KEYS.THEME) setThemeState((current) => parseTheme(value, current));
        else setTransparency(parseTransparency(value));
      }),
    [],
  );

  useEffect(() => {
    applyTheme(theme, transparency);
    if (theme !== 'system' || typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = () => applyTheme(theme, transparency);
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, [theme, transparency]);

  useEffect(() => {
    document.documentElement.style.setProperty('--opacity', String((100 - transparency) / 100));
  }, [transparency]);

  const setTheme = useCallback(
    (next: Theme) => {
      safeLocalStorage.setItem(storageKey, next);
      setThemeState(next);
    },
    [storageKey],
  );

  const onSetTransparency = useCallback((next: number) => {
    safeLocalStorage.setItem(STORAGE_KEYS.TRANSPARENCY, String(next));
    setTransparency(next);
  }, []);

  return (
    <ThemeContext.Provider
      value={{ theme, setTheme, isSystemThemeDark: desktopPrefersDark(), transparency, onSetTransparency }}
    >
      {children}
    </ThemeContext.Provider>
  );
}
