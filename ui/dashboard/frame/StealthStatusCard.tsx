import { EyeOff, TriangleAlert } from 'lucide-react';
import { Button } from '../../kit';
import { APP_NAME } from '../../kit/brand';
import './frame.css';

export interface StealthStatusCardProps {
  /** The application's stealth flag. */
  stealthModeEnabled: boolean;
  /** The application's switch, which puts the flag back when the back end refuses. */
  setStealthModeEnabled: (enabled: boolean) => unknown;
}

/** Whether the overlay is hidden from screen capture, with the switch to change it. */
export function StealthStatusCard({ stealthModeEnabled, setStealthModeEnabled }: StealthStatusCardProps) {
  if (stealthModeEnabled) {
    return (
      <div className="dashboard-stealth dashboard-stealth--on">
        <EyeOff className="dashboard-stealth__icon" aria-hidden="true" />
        <div className="dashboard-stealth__text">
          <p className="dashboard-stealth__title">Stealth mode is on</p>
          <p className="dashboard-stealth__body">
            The overlay is invisible in screen shares and recordings — Zoom, Meet, and Teams can&apos;t see it. Only you
            can.
          </p>
        </div>
        <Button variant="outline" size="sm" onClick={() => void setStealthModeEnabled(false)}>
          Turn off stealth
        </Button>
      </div>
    );
  }
  return (
    <div className="dashboard-stealth dashboard-stealth--off" role="alert">
      <TriangleAlert className="dashboard-stealth__icon" aria-hidden="true" />
      <div className="dashboard-stealth__text">
        <p className="dashboard-stealth__title">Stealth mode is off — the overlay is visible to others</p>
        <p className="dashboard-stealth__body">
          Anyone you share your screen with can see {APP_NAME} right now. Turn stealth back on before your interview.
        </p>
      </div>
      <Button size="sm" className="dashboard-stealth__on" onClick={() => void setStealthModeEnabled(true)}>
        Turn stealth on
      </Button>
    </div>
  );
}
