export {
  DASHBOARD_TOUR_STEPS,
  isOnboarded,
  isOverlayTourCompleted,
  isTourCompleted,
  markOverlayTourCompleted,
  markTourCompleted,
  OVERLAY_TOUR_STEPS,
  startHalvoreTour,
  startOverlayTour,
} from './tours';
export { TourMount, useOverlayTour, useTour } from './useTour';
