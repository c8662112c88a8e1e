/**
 * The boot step: every window loads this same page, and the window's label
 * decides, once per load, what it shows.
 */
import type { ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { currentWindowLabel } from '../bridge';
import { AppRoutes } from './AppRoutes';
import { initDesktopLogging } from './desktopLogging';
import { ErrorBoundary } from '../kit/ErrorBoundary';
import { ErrorLayout } from '../kit/ErrorLayout';
import { AppProvider } from './AppProvider';
import { Overlay } from '../interview/selection/Overlay';
import { StealthCaptureBanner } from '../permissions';
import { ThemeProvider } from './ThemeProvider';

export const SELECTION_WINDOW_PREFIX = 'capture-overlay-';

/** The monitor of a selection window: the leading digits of the label's third "-" piece, else 0. */
export function monitorIndexFromLabel(label: string): number {
  const n = parseInt(label.split('-')[2] ?? '', 10);
  return Number.isNaN(n) ? 0 : n;
}

/** What a window with this label renders. */
export function windowContent(label: string): ReactNode {
  if (label.startsWith(SELECTION_WINDOW_PREFIX)) {
    return <Overlay monitorIndex={monitorIndexFromLabel(label)} />;
  }
  return (
    <ErrorBoundary fallback={(error) => <ErrorLayout error={error} />}>
      <ThemeProvider>
        <AppProvider>
          <StealthCaptureBanner />
          <AppRoutes />
        </AppProvider>
      </ThemeProvider>
    </ErrorBoundary>
  );
}

export function boot(rootElement: HTMLElement): Root {
  void initDesktopLogging();
  const label = currentWindowLabel();
  if (label === 'dashboard') document.documentElement.setAttribute('data-window', 'dashboard');
  const root = createRoot(rootElement);
  root.render(windowContent(label));
  return root;
}
