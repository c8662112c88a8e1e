/**
 * The two one-time guided tours: the dashboard tour over the sidebar and the
 * overlay tour over the bar's buttons. The tour component highlights one
 * element at a time; ending a tour in any way marks it completed first.
 */
import { driver, type Config, type Driver, type DriveStep } from 'driver.js';
import 'driver.js/dist/driver.css';
import { safeLocalStorage, STORAGE_KEYS } from '../settings/storage';
import './tours.css';

export const TOUR_POPOVER_CLASS = 'hv-tour-popover';
export const DASHBOARD_TOUR_DELAY_MS = 800;
export const OVERLAY_TOUR_DELAY_MS = 1200;

export function isOnboarded(): boolean {
  return safeLocalStorage.getItem(STORAGE_KEYS.ONBOARDED) === 'true';
}

export function isTourCompleted(): boolean {
  return safeLocalStorage.getItem(STORAGE_KEYS.TOUR_COMPLETED) === '1';
}

export function isOverlayTourCompleted(): boolean {
  return safeLocalStorage.getItem(STORAGE_KEYS.OVERLAY_TOUR_COMPLETED) === '1';
}

export function markTourCompleted(): void {
  safeLocalStorage.setItem(STORAGE_KEYS.TOUR_COMPLETED, '1');
}

export function markOverlayTourCompleted(): void {
  safeLocalStorage.setItem(STORAGE_KEYS.OVERLAY_TOUR_COMPLETED, '1');
}

export const DASHBOARD_TOUR_STEPS: readonly DriveStep[] = Object.freeze([
  {
    popover: {
      title: 'Welcome to Halvore',
      description: "Your invisible AI assistant for live interviews. Let's take a 30-second tour so you're ready to go.",
    },
  },
  {
    element: '#tour-nav-dashboard',
    popover: {
      title: 'Dashboard',
      description: 'Your home base — see your active interview prep profile, recent sessions, and quick-start controls.',
      side: 'right',
      align: 'start',
    },
  },
  {
    element: '#tour-nav-dashboard-interview-prep',
    popover: {
      title: 'Interview Prep',
      description:
        'Set up before each interview. Paste the job description or let the AI research the company — your answers will be grounded in this context.',
      side: 'right',
      align: 'start',
    },
  },
  {
    element: '#tour-nav-settings',
    popover: {
      title: 'App Settings',
      description:
        'The overlay is hidden from screen recordings by default. You can verify or change that in App Settings → Live overlay.',
      side: 'right',
      align: 'start',
    },
  },
  {
    popover: {
      title: "You're all set",
      description:
        'Prepare for your next interview on the Interview Prep page, then launch interview mode from the overlay bar. Good luck!',
    },
  },
]);

export const OVERLAY_TOUR_STEPS: readonly DriveStep[] = Object.freeze([
  {
    popover: {
      title: 'Welcome to your overlay',
      description:
        "This bar stays on screen during your interview. It's hidden from screen recordings so only you can see it.",
    },
  },
  {
    element: '#overlay-tour-dashboard',
    popover: {
      title: 'Open dashboard',
      description:
        'Click here anytime to open the Halvore dashboard — manage your interview prep, settings, and account without leaving your interview.',
      side: 'bottom',
      align: 'center',
    },
  },
  {
    element: '#overlay-tour-screenshot',
    popover: {
      title: 'Screenshot',
      description:
        'Captures the active window and sends it to AI for analysis. To change capture settings (auto / manual mode), go to Dashboard → Screenshot.',
      side: 'bottom',
      align: 'center',
    },
  },
  {
    popover: {
      title: "You're good to go",
      description:
        'Start your interview. Use Screenshot to capture questions, or ask AI anything in the text field. Good luck!',
    },
  },
]);

/** The options of each tour; the tour component's own defaults hold for the rest. */
export const DASHBOARD_TOUR_OPTIONS = Object.freeze({
  showProgress: true,
  animate: true,
  overlayColor: 'rgba(0,0,0,0.55)',
  smoothScroll: true,
  allowClose: true,
  stagePadding: 6,
  stageRadius: 8,
  popoverClass: TOUR_POPOVER_CLASS,
} satisfies Config);

export const OVERLAY_TOUR_OPTIONS = Object.freeze({
  showProgress: false,
  animate: true,
  overlayColor: 'rgba(0,0,0,0.6)',
  smoothScroll: false,
  allowClose: true,
  stagePadding: 8,
  stageRadius: 10,
  popoverClass: TOUR_POPOVER_CLASS,
} satisfies Config);

export type TourFactory = (config: Config) => Driver;

function startTour(
  options: Config,
  steps: readonly DriveStep[],
  markCompleted: () => void,
  createTour: TourFactory,
  onEnded?: () => void,
): Driver {
  const tour = createTour({
    ...options,
    steps: [...steps],
    // Every way out (close, Escape, backdrop, "Done") passes here: remember it, then end.
    onDestroyStarted: (_element, _step, { driver: running }) => {
      markCompleted();
      running.destroy();
    },
    onDestroyed: () => onEnded?.(),
  });
  tour.drive(0);
  return tour;
}

/** Starts the dashboard tour; `onEnded` is called once it has ended. */
export function startHalvoreTour(createTour: TourFactory = driver, onEnded?: () => void): Driver {
  return startTour(DASHBOARD_TOUR_OPTIONS, DASHBOARD_TOUR_STEPS, markTourCompleted, createTour, onEnded);
}

/** Starts the overlay tour; `onEnded` is called once it has ended. */
export function startOverlayTour(createTour: TourFactory = driver, onEnded?: () => void): Driver {
  return startTour(OVERLAY_TOUR_OPTIONS, OVERLAY_TOUR_STEPS, markOverlayTourCompleted, createTour, onEnded);
}
