/**
 * The guards and banners around going live: the pill shown in the main
 * windows while an area is being selected, the warnings that the overlay is
 * visible in screen recordings (stealth off), with their show-and-hide
 * cycle, and the confirmation asked before interview mode starts visible.
 */
import { Eye, EyeOff, ScanLine } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import { listen, openDashboard, type UnlistenFn } from '../bridge';
import { Button, cn } from '../kit';
import './permissions.css';

export const STEALTH_BANNER_VISIBLE_MS = 10_000;
export const STEALTH_BANNER_HIDDEN_MS = 30_000;

const SETTINGS_PATH = '/settings';

function openSettingsPage(): void {
  openDashboard({ path: SETTINGS_PATH }).catch((error: unknown) =>
    console.error('Failed to open the settings page:', error),
  );
}

interface SelectionSize {
  width: number;
  height: number;
}

function selectionSize(payload: unknown): SelectionSize | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { width, height } = payload as Record<string, unknown>;
  if (typeof width !== 'number' || typeof height !== 'number') return null;
  if (!Number.isFinite(width) || !Number.isFinite(height)) return null;
  return { width: Math.round(width), height: Math.round(height) };
}

/**
 * Tells the user, in the overlay and the dashboard, that a hidden screenshot
 * is being taken: shown while an area selection is open, with the size of
 * the rectangle being dragged.
 */
export function StealthCaptureBanner() {
  const [visible, setVisible] = useState(false);
  const [size, setSize] = useState<SelectionSize | null>(null);

  useEffect(() => {
    let mounted = true;
    const unlistens: UnlistenFn[] = [];
    const keep = (stop: UnlistenFn) => {
      if (mounted) unlistens.push(stop);
      else stop();
    };
    const hide = () => {
      setVisible(false);
      setSize(null);
    };
    const handlers: [string, (payload: unknown) => void][] = [
      [
        'capture-selection-started',
        () => {
          setVisible(true);
          setSize(null);
        },
      ],
      [
        'capture-selection-progress',
        (payload) => {
          const next = selectionSize(payload);
          if (next !== null) setSize(next);
        },
      ],
      ['capture-closed', hide],
      ['captured-selection', hide],
    ];
    for (const [event, handler] of handlers) {
      listen<unknown>(event, (e) => handler(e.payload)).then(keep, (error: unknown) =>
        console.error(`Failed to listen for ${event}:`, error),
      );
    }
    return () => {
      mounted = false;
      for (const stop of unlistens.splice(0)) stop();
    };
  }, []);

  if (!visible) return null;
  return (
    <div className="hv-capture-banner" role="status" data-testid="stealth-capture-banner">
      <ScanLine className="hv-capture-banner__icon" aria-hidden="true" />
      <span>
        Hidden screenshot — drag to select on screen
        {size !== null && ` (${size.width} × ${size.height})`}
        {' · '}
        <kbd className="hv-capture-banner__key">Esc</kbd> to cancel
      </span>
    </div>
  );
}

/** For the interview preparation page while stealth is off. */
export function OverlayVisibleWarning() {
  return (
    <div className="hv-amber-pill hv-amber-pill--warning" role="status">
      <Eye className="hv-amber-pill__icon" aria-hidden="true" />
      <span className="hv-amber-pill__text">Overlay is visible — hide it before your interview.</span>
      <Button variant="outline" size="sm" className="hv-amber-pill__action" onClick={openSettingsPage}>
        Fix in Settings
      </Button>
    </div>
  );
}

export function StealthDisabledBanner({ className }: { className?: string }) {
  return (
    <div className={cn('hv-stealth-banner', className)} role="status">
      <div className="hv-amber-pill">
        <Eye className="hv-amber-pill__icon" aria-hidden="true" />
        <span className="hv-amber-pill__text">Overlay visible — hidden from recordings when on.</span>
        <Button variant="outline" size="sm" className="hv-amber-pill__action" onClick={openSettingsPage}>
          Open Settings
        </Button>
      </div>
    </div>
  );
}

/**
 * While `enabled`: true for 10 s, false for 30 s, and so on, starting with
 * true whenever `enabled` turns on. False at once when it turns off.
 */
export function useStealthDisabledBannerCycle(enabled: boolean): boolean {
  const [visible, setVisible] = useState(enabled);
  const [cycleFor, setCycleFor] = useState(enabled);
  // A change of `enabled` restarts the cycle in the same render.
  if (cycleFor !== enabled) {
    setCycleFor(enabled);
    setVisible(enabled);
  }

  useEffect(() => {
    if (!enabled) return;
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const turn = (show: boolean, after: number) => {
      timer = setTimeout(() => {
        if (cancelled) return;
        setVisible(show);
        turn(!show, show ? STEALTH_BANNER_VISIBLE_MS : STEALTH_BANNER_HIDDEN_MS);
      }, after);
    };
    turn(false, STEALTH_BANNER_VISIBLE_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [enabled]);

  return enabled && visible;
}

export function StealthDisabledBannerTimed({ enabled, className }: { enabled: boolean; className?: string }) {
  const visible = useStealthDisabledBannerCycle(enabled);
  if (!enabled || !visible) return null;
  return <StealthDisabledBanner className={cn('hv-fade-in', className)} />;
}

export interface StealthOffInterviewConfirmProps {
  open: boolean;
  onContinueWithoutStealth: () => void;
  onEnableStealthAndContinue: () => void;
  onDismiss: () => void;
  className?: string;
}

/** Asked before interview mode starts while the overlay shows in recordings. */
export function StealthOffInterviewConfirm({
  open,
  onContinueWithoutStealth,
  onEnableStealthAndContinue,
  onDismiss,
  className,
}: StealthOffInterviewConfirmProps) {
  const titleId = useId();
  const textId = useId();

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onDismiss();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, onDismiss]);

  if (!open) return null;
  return (
    <div
      className={cn('hv-stealth-confirm', className)}
      role="alertdialog"
      aria-modal="true"
      aria-labelledby={titleId}
      aria-describedby={textId}
    >
      <EyeOff className="hv-stealth-confirm__icon" aria-hidden="true" />
      <div className="hv-stealth-confirm__body">
        <h2 id={titleId} className="hv-stealth-confirm__title">
          Overlay is visible
        </h2>
        <p id={textId} className="hv-stealth-confirm__text">
          The overlay may appear in screen recordings and screen share. Continue with it visible, or hide it before starting
          interview mode.
        </p>
        <div className="hv-stealth-confirm__actions">
          <Button size="sm" onClick={onEnableStealthAndContinue}>
            Hide overlay
          </Button>
          <Button size="sm" variant="outline" onClick={onContinueWithoutStealth}>
            Continue visible
          </Button>
          <Button size="sm" variant="ghost" onClick={onDismiss} autoFocus>
            Cancel
          </Button>
        </div>
      </div>
    </div>
  );
}
