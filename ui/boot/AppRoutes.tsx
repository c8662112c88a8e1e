import { lazy, Suspense, useEffect, type ComponentType } from 'react';
import { BrowserRouter, Route, Routes, useLocation, useNavigate } from 'react-router';
import { currentWindowLabel, listen, onFocusChanged, openDashboard, type UnlistenFn } from '../bridge';
import { ensureOverlayKeyboardFocus } from '../kit/keyboardFocus';
import { shouldShowOnboarding } from './onboarding';
import { DashboardLayout } from '../dashboard/frame';
import { WikiPage } from '../dashboard/wiki';
import { App } from './App';
import { ConversationViewRoute } from './ConversationViewRoute';
import { DashboardHomeRoute } from './DashboardHomeRoute';
import { InterviewPrepRoute } from './InterviewPrepRoute';
import { RoutePageSkeleton } from '../kit/RoutePageSkeleton';
import { SystemPrompts } from '../dashboard/prompts';
import { useApp, type AppContextValue } from './context/appContext';

const Account = lazy(() => import('../dashboard/Account'));
const Chats = lazy(() => import('../dashboard/chats/Chats'));
const SettingsRoute = lazy(() => import('./SettingsRoute'));
const Audio = lazy(() => import('../dashboard/devices/Audio'));
const Screenshot = lazy(() => import('../dashboard/devices/Screenshot'));
const Responses = lazy(() => import('../dashboard/devices/Responses'));
const Shortcuts = lazy(() => import('../dashboard/shortcuts/Shortcuts'));

/** A dashboard page that reads the application context, which feature folders cannot import. */
function WithApp({ page: Page }: { page: ComponentType<{ app: AppContextValue }> }) {
  const app = useApp();
  return (
    <Suspense fallback={<RoutePageSkeleton />}>
      <Page app={app} />
    </Suspense>
  );
}
const ContextProfilesPage = lazy(() => import('../dashboard/profiles/ContextProfilesPage'));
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
      // failure has nowhere better to go than this window's console.
      openDashboard({ path: '/onboarding' }).catch(() => undefined);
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

/** The prompts page makes its selection the window's active system prompt. */
function SystemPromptsRoute() {
  const { setSystemPrompt } = useApp();
  return <SystemPrompts setSystemPrompt={setSystemPrompt} />;
}

/** The account page's speech-engine choice is the window's own. */
function AccountRoute() {
  const { selectedSttProvider, onSetSelectedSttProvider } = useApp();
  return (
    <Suspense fallback={<RoutePageSkeleton />}>
      <Account selectedSttProvider={selectedSttProvider} onSetSelectedSttProvider={onSetSelectedSttProvider} />
    </Suspense>
  );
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
        <Route element={<DashboardLayout />}>
          <Route path="/dashboard" element={<DashboardHomeRoute />} />
          <Route path="/dashboard/interview-prep" element={<InterviewPrepRoute />} />
          <Route
            path="/chats"
            element={
              <Suspense fallback={<RoutePageSkeleton />}>
                <Chats />
              </Suspense>
            }
          />
          <Route path="/chats/view/:conversationId" element={<ConversationViewRoute />} />
          <Route path="/system-prompts" element={<SystemPromptsRoute />} />
          <Route
            path="/context-profiles"
            element={
              <Suspense fallback={<RoutePageSkeleton />}>
                <ContextProfilesPage />
              </Suspense>
            }
          />
          <Route path="/wiki" element={<WikiPage />} />
          <Route path="/shortcuts" element={<WithApp page={Shortcuts} />} />
          <Route path="/screenshot" element={<WithApp page={Screenshot} />} />
          <Route
            path="/settings"
            element={
              <Suspense fallback={<RoutePageSkeleton />}>
                <SettingsRoute />
              </Suspense>
            }
          />
          <Route path="/audio" element={<WithApp page={Audio} />} />
          <Route
            path="/responses"
            element={
              <Suspense fallback={<RoutePageSkeleton />}>
                <Responses />
              </Suspense>
            }
          />
          {['/account', '/rud-irozu'].map((path) => (
            <Route key={path} path={path} element={<AccountRoute />} />
          ))}
        </Route>
      </Routes>
    </BrowserRouter>
  );
}
