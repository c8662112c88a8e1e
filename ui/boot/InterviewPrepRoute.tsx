import { lazy, Suspense } from 'react';
import { RoutePageSkeleton } from '../kit/RoutePageSkeleton';
import { useApp } from './context/appContext';

const InterviewPrepPage = lazy(() => import('../dashboard/prep/InterviewPrepPage'));

/** The prep page warns while this window's stealth mode is off. */
export function InterviewPrepRoute() {
  const { stealthModeEnabled } = useApp();
  return (
    <Suspense fallback={<RoutePageSkeleton />}>
      <InterviewPrepPage stealthModeEnabled={stealthModeEnabled} />
    </Suspense>
  );
}
