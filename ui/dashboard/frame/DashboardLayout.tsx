import { Suspense, type ErrorInfo, type MouseEvent } from 'react';
import { Outlet } from 'react-router';
import { windowStartDragging } from '../../bridge';
import { ErrorBoundary, ErrorLayout, RoutePageSkeleton } from '../../kit';
import { WikiImportBanner } from '../../knowledge/WikiImportBanner';
import { TourMount } from '../../tours';
import { DRAG_REGION_ATTRIBUTE } from '../../kit/drag';
import { Sidebar } from './Sidebar';
import './frame.css';

// A constant: once the frame has failed it stays on the error screen until reloaded.
const RESET_KEY = 'dashboard-error';

const logError = (error: unknown, info: ErrorInfo) =>
  console.error('Dashboard error boundary:', error, info.componentStack);

const logReset = () => console.log('Reset');

function startDrag(event: MouseEvent) {
  if (event.button !== 0) return;
  windowStartDragging().catch((error: unknown) => console.error('Failed to start window drag:', error));
}

/** The dashboard window's frame: sidebar and the current page, under a strip that moves the window. */
export function DashboardLayout() {
  return (
    <ErrorBoundary fallback={() => <ErrorLayout />} onError={logError} resetKey={RESET_KEY} onReset={logReset}>
      <div className="hv-shell dashboard-frame" data-testid="dashboard-layout">
        <TourMount />
        <div className="dashboard-frame__drag" {...{ [DRAG_REGION_ATTRIBUTE]: '' }} onMouseDown={startDrag} />
        <Sidebar />
        <main className="hv-main dashboard-frame__main">
          <WikiImportBanner />
          <Suspense fallback={<RoutePageSkeleton />}>
            <Outlet />
          </Suspense>
        </main>
      </div>
    </ErrorBoundary>
  );
}
