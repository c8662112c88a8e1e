import { lazy, Suspense, useEffect } from 'react';
import { BrowserRouter, Route, Routes, useLocation, useNavigate } from 'react-router';
import { currentWindowLabel, listen, onFocusChanged, openDashboard, type UnlistenFn } from '../bridge';
import { ensureOverlayKeyboardFocus } from '../kit/keyboardFocus';
import { shouldShowOnboarding } from './onboarding';
// Between rules of equal weight the later style sheet wins: the sheets of the
// dashboard's frame and first pages (and of what they use) stay in the page's
// first style sheet, in their order ahead of the overlay's and the kit's,
// although their scripts are loaded on demand.
import '../kit/Slider.css';
import '../knowledge/wiki.css';
import 'driver.js/dist/driver.css';
import '../tours/tours.css';
import '../dashboard/frame/frame.css';
import '../dashboard/wiki/wikiPage.css';
import { App } from './App';
import '../dashboard/home/home.css';
import '../dashboard/prompts/prompts.css';
import { RoutePageSkeleton } from '../kit/RoutePageSkeleton';
import { useApp } from './context/appContext';
import { WhenShown } from './WhenShown';

// The dashboard's pages are a chunk of their own, which only the dashboard
// window loads; the overlay's view stays in the page's first script.
const loadDashboardRoutes = () => import('./DashboardRoutes');
const DashboardRoutes = lazy(loadDashboardRoutes);
const Onboarding = lazy(() => import('../onboarding/Onboarding'));

/** The onboarding names the window's speech engine. */
function OnboardingRoute() {
  const { selectedSttProvider } = useApp();
  return (
    <Suspense fallback={<RoutePageSkeleton />}>
      <Onboarding selectedSttProvider={selectedSttProvider} />
    </Suspense>
  );
}

function isOverlayLabel(label: string): boolean {
  return label === 'main' || label.startsWith('halvore');
}

/** Sends a window that has not finished onboarding to the onboarding wizard. */
export function OnboardingLauncher() {
  const { pathname } = useLocation();
  const navigate = useNavigate();

  useEffect(() => {
    if (!shouldShowOnboarding()) return;
    const label = currentWindowLabel();
    if (isOverlayLabel(label)) {
      // The back end shows the dashboard there, or redirects an open one; a
      // failure has nowhere better to go than this window's console. The
      // dashboard's page shares this window's web process: it is asked for
      // once this page has loaded, so that it never holds the overlay back.
      const open = () => void openDashboard({ path: '/onboarding' }).catch(() => undefined);
      if (document.readyState === 'complete') {
        open();
        return;
      }
      window.addEventListener('load', open, { once: true });
      return () => window.removeEventListener('load', open);
    } else if (label === 'dashboard' && pathname !== '/onboarding') {
      void navigate('/onboarding', { replace: true });
    }
  }, [pathname, navigate]);

  return null;
}

/** In the dashboard: follows `dashboard-navigate` and gives up the overlay's keyboard on focus. */
export function DashboardNavigator() {
  const navigate = useNavigate();

  useEffect(() => {
    if (currentWindowLabel() !== 'dashboard') return;
    let mounted = true;
    const unlistens: UnlistenFn[] = [];
    // Unmounted before a listener was confirmed: drop it at once.
    const keep = (stop: UnlistenFn) => {
      if (mounted) unlistens.push(stop);
      else stop();
    };

    onFocusChanged((focused) => {
      if (!focused) return;
      ensureOverlayKeyboardFocus(false).catch((error: unknown) =>
        console.error('Failed to release overlay keyboard focus:', error),
      );
    }).then(keep, (error: unknown) => console.error('Failed to listen for dashboard focus:', error));

    listen<{ path?: unknown }>('dashboard-navigate', (event) => {
      const path = typeof event.payload?.path === 'string' ? event.payload.path.trim() : '';
      if (path !== '') void navigate(path);
    }).then(keep, (error: unknown) => console.error('Failed to listen for dashboard navigation:', error));

    return () => {
      mounted = false;
      for (const stop of unlistens.splice(0)) stop();
    };
  }, [navigate]);

  return null;
}

/** The route table, over the window's URL path. */
export function AppRoutes() {
  return (
    <BrowserRouter>
      <OnboardingLauncher />
      <DashboardNavigator />
      <Routes>
        <Route path="/onboarding" element={<OnboardingRoute />} />
        <Route path="/" element={<App />} />
        <Route
          path="*"
          element={
            <WhenShown prepare={loadDashboardRoutes}>
              <Suspense fallback={null}>
                <DashboardRoutes />
              </Suspense>
            </WhenShown>
          }
        />
      </Routes>
    </BrowserRouter>
  );
}
