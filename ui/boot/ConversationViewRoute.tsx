import { lazy, Suspense, useMemo } from 'react';
import type { ConversationViewEnvironment } from '../dashboard/chats/View';
import { useApp } from './context/appContext';
import { RoutePageSkeleton } from '../kit/RoutePageSkeleton';

const View = lazy(() => import('../dashboard/chats/View'));

/** The conversation view, given the settings of the window's context it continues conversations with. */
export function ConversationViewRoute() {
  const { systemPrompt, screenshotConfiguration, setScreenshotConfiguration } = useApp();
  const { selectedSttProvider, allSttProviders, selectedAudioDevices, supportsImages, halvoreApiEnabled } = useApp();
  const environment = useMemo<ConversationViewEnvironment>(
    () => ({
      systemPrompt,
      screenshotConfiguration,
      setScreenshotConfiguration,
      selectedSttProvider,
      allSttProviders,
      selectedAudioDevices,
      supportsImages,
      halvoreApiEnabled,
    }),
    [
      systemPrompt,
      screenshotConfiguration,
      setScreenshotConfiguration,
      selectedSttProvider,
      allSttProviders,
      selectedAudioDevices,
      supportsImages,
      halvoreApiEnabled,
    ],
  );
  return (
    <Suspense fallback={<RoutePageSkeleton />}>
      <View environment={environment} />
    </Suspense>
  );
}
