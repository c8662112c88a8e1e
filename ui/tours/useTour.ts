import { useEffect, useState } from 'react';
import { driver } from 'driver.js';
import {
  DASHBOARD_TOUR_DELAY_MS,
  isOnboarded,
  isOverlayTourCompleted,
  isTourCompleted,
  OVERLAY_TOUR_DELAY_MS,
  startHalvoreTour,
  startOverlayTour,
  type TourFactory,
} from './tours';

type StartTour = (createTour: TourFactory, onEnded: () => void) => unknown;

/** How long the window must keep its size before a tour that resizes it begins, and the most to wait. */
export const WINDOW_SETTLE_QUIET_MS = 150;
export const WINDOW_SETTLE_MAX_MS = 1500;

/**
 * Runs `fn` once the window has not been resized for a quiet while (at the
 * latest after the maximum); the returned function cancels it.
 */
function whenWindowSettles(fn: () => void): () => void {
  let quiet = 0;
  const stop = () => {
    window.clearTimeout(quiet);
    window.clearTimeout(latest);
    window.removeEventListener('resize', restart);
  };
  const run = () => {
    stop();
    fn();
  };
  function restart() {
    window.clearTimeout(quiet);
    quiet = window.setTimeout(run, WINDOW_SETTLE_QUIET_MS);
  }
  const latest = window.setTimeout(run, WINDOW_SETTLE_MAX_MS);
  window.addEventListener('resize', restart);
  restart();
  return stop;
}

/**
 * At mount, once onboarded and while not yet completed, starts the tour after
 * `delayMs`. True from then until the tour has ended. With `resizesWindow`,
 * the tour component starts only once the window has taken its new size: it
 * draws its backdrop for the size the window has when it starts.
 */
function useTourAtMount(isCompleted: () => boolean, start: StartTour, delayMs: number, resizesWindow = false): boolean {
  const [running, setRunning] = useState(false);
  useEffect(() => {
    if (!isOnboarded() || isCompleted()) return;
    let cancelStart = () => undefined as void;
    const begin = () => start(driver, () => setRunning(false));
    const timer = window.setTimeout(() => {
      setRunning(true);
      if (resizesWindow) cancelStart = whenWindowSettles(begin);
      else begin();
    }, delayMs);
    return () => {
      window.clearTimeout(timer);
      cancelStart();
    };
    // The callers pass module functions and constants, so this runs once per mount.
  }, [isCompleted, start, delayMs, resizesWindow]);
  return running;
}

/** The dashboard tour, for the dashboard layout. */
export function useTour(): void {
  useTourAtMount(isTourCompleted, startHalvoreTour, DASHBOARD_TOUR_DELAY_MS);
}

/**
 * The overlay tour, for the overlay bar. True while it runs: the bar's window
 * needs its expanded size then, or the tour's popovers would not fit in it.
 */
export function useOverlayTour(): boolean {
  return useTourAtMount(isOverlayTourCompleted, startOverlayTour, OVERLAY_TOUR_DELAY_MS, true);
}

/** Renders nothing; starts the dashboard tour where it is mounted. */
export function TourMount(): null {
  useTour();
  return null;
}
