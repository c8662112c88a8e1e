import { useEffect } from 'react';
import {
  DASHBOARD_TOUR_DELAY_MS,
  isOnboarded,
  isOverlayTourCompleted,
  isTourCompleted,
  OVERLAY_TOUR_DELAY_MS,
  startHalvoreTour,
  startOverlayTour,
} from './tours';

/** At mount, once onboarded and while not yet completed, starts the tour after `delayMs`. */
function useTourAtMount(isCompleted: () => boolean, start: () => void, delayMs: number): void {
  useEffect(() => {
    if (!isOnboarded() || isCompleted()) return;
    const timer = window.setTimeout(start, delayMs);
    return () => window.clearTimeout(timer);
    // The callers pass module functions and constants, so this runs once per mount.
  }, [isCompleted, start, delayMs]);
}

/** The dashboard tour, for the dashboard layout. */
export function useTour(): void {
  useTourAtMount(isTourCompleted, startHalvoreTour, DASHBOARD_TOUR_DELAY_MS);
}

/** The overlay tour, for the overlay bar. */
export function useOverlayTour(): void {
  useTourAtMount(isOverlayTourCompleted, startOverlayTour, OVERLAY_TOUR_DELAY_MS);
}

/** Renders nothing; starts the dashboard tour where it is mounted. */
export function TourMount(): null {
  useTour();
  return null;
}
