/**
 * The dashboard's part of the route table. The overlay never shows these
 * pages, so the module is loaded on demand (see AppRoutes) and the overlay
 * window does not parse or keep any of their code.
 */
import { lazy, type ComponentType } from 'react';
import { Route, Routes } from 'react-router';
import { DashboardLayout } from '../dashboard/frame';
import { WikiPage } from '../dashboard/wiki';
import { ConversationViewRoute } from './ConversationViewRoute';
import { DashboardHomeRoute } from './DashboardHomeRoute';
import { InterviewPrepRoute } from './InterviewPrepRoute';
import { SystemPrompts } from '../dashboard/prompts';
import { useApp, type AppContextValue } from './context/appContext';

const Account = lazy(() => import('../dashboard/Account'));
const Chats = lazy(() => import('../dashboard/chats/Chats'));
const SettingsRoute = lazy(() => import('./SettingsRoute'));
const Audio = lazy(() => import('../dashboard/devices/Audio'));
const Screenshot = lazy(() => import('../dashboard/devices/Screenshot'));
const Responses = lazy(() => import('../dashboard/devices/Responses'));
const Shortcuts = lazy(() => import('../dashboard/shortcuts/Shortcuts'));
const ContextProfilesPage = lazy(() => import('../dashboard/profiles/ContextProfilesPage'));

/** A dashboard page that reads the application context, which feature folders cannot import. */
function WithApp({ page: Page }: { page: ComponentType<{ app: AppContextValue }> }) {
  const app = useApp();
  return <Page app={app} />;
}

/** The prompts page makes its selection the window's active system prompt. */
function SystemPromptsRoute() {
  const { setSystemPrompt } = useApp();
  return <SystemPrompts setSystemPrompt={setSystemPrompt} />;
}

/** The account page's speech-engine choice is the window's own. */
function AccountRoute() {
  const { selectedSttProvider, onSetSelectedSttProvider } = useApp();
  return <Account selectedSttProvider={selectedSttProvider} onSetSelectedSttProvider={onSetSelectedSttProvider} />;
}

/**
 * The dashboard's pages inside its frame, whose outlet shows the page
 * skeleton while a page's script loads; a path outside the table renders
 * nothing.
 */
export default function DashboardRoutes() {
  return (
    <Routes>
      <Route element={<DashboardLayout />}>
        <Route path="/dashboard" element={<DashboardHomeRoute />} />
        <Route path="/dashboard/interview-prep" element={<InterviewPrepRoute />} />
        <Route path="/chats" element={<Chats />} />
        <Route path="/chats/view/:conversationId" element={<ConversationViewRoute />} />
        <Route path="/system-prompts" element={<SystemPromptsRoute />} />
        <Route path="/context-profiles" element={<ContextProfilesPage />} />
        <Route path="/wiki" element={<WikiPage />} />
        <Route path="/shortcuts" element={<WithApp page={Shortcuts} />} />
        <Route path="/screenshot" element={<WithApp page={Screenshot} />} />
        <Route path="/settings" element={<SettingsRoute />} />
        <Route path="/audio" element={<WithApp page={Audio} />} />
        <Route path="/responses" element={<Responses />} />
        {['/account', '/rud-irozu'].map((path) => (
          <Route key={path} path={path} element={<AccountRoute />} />
        ))}
      </Route>
    </Routes>
  );
}
