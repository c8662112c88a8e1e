import { CheckCircle2, Loader2, ShieldAlert } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { trackPermissions } from '../../answers/analytics';
import { Button, cn } from '../../kit';
import { APP_NAME } from '../../kit/brand';
import {
  checkSystemAudioPermissionStatus,
  ensurePermission,
  openPermissionSettings,
  PERMISSION_MESSAGES,
  PERMISSION_SETTINGS_LABELS,
} from '../../permissions';
import { DisclosureChevron } from './pieces';

export type PermissionFlowState = 'checking' | 'granted' | 'requesting' | 'denied';

export const PERMISSION_FLOW_POLL_MS = 1000;
export const PERMISSION_FLOW_MAX_ATTEMPTS = 20;
/** Pause between "Permission Granted" and starting the capture. */
export const PERMISSION_GRANTED_DELAY_MS = 500;

export const MANUAL_SETUP_STEPS: readonly string[] = Object.freeze([
  'Open System Settings',
  'Go to Privacy & Security',
  'Select Screen & System Audio Recording',
  `Enable ${APP_NAME}`,
]);

export interface PermissionFlowProps {
  onPermissionGranted: () => void;
  onPermissionDenied?: () => void;
}

/** Walks the user through giving interview mode access to the system audio. */
export function PermissionFlow({ onPermissionGranted, onPermissionDenied }: PermissionFlowProps) {
  const [state, setState] = useState<PermissionFlowState>('checking');
  const [attempts, setAttempts] = useState(0);
  const [manualOpen, setManualOpen] = useState(false);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const grantTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const reported = useRef(false);
  const mounted = useRef(true);
  const callbacks = useRef({ onPermissionGranted, onPermissionDenied });
  useEffect(() => {
    callbacks.current = { onPermissionGranted, onPermissionDenied };
  }, [onPermissionGranted, onPermissionDenied]);

  const stopPolling = useCallback(() => {
    if (poll.current !== null) clearInterval(poll.current);
    poll.current = null;
  }, []);

  const granted = useCallback(() => {
    stopPolling();
    if (!mounted.current) return;
    setState('granted');
    if (reported.current) return;
    reported.current = true;
    grantTimer.current = setTimeout(() => callbacks.current.onPermissionGranted(), PERMISSION_GRANTED_DELAY_MS);
  }, [stopPolling]);

  const denied = useCallback(() => {
    if (!mounted.current) return;
    setState('denied');
    callbacks.current.onPermissionDenied?.();
  }, []);

  // The state is "checking" when this starts (at mount, or set by "Check Now").
  const check = useCallback(async () => {
    let ok = false;
    try {
      ok = await checkSystemAudioPermissionStatus();
    } catch (error) {
      console.error('Permission check failed:', error);
    }
    if (!mounted.current) return;
    if (ok) {
      void trackPermissions('system_audio', true);
      granted();
    } else {
      // A check asked for during the polling leaves the polling going.
      void trackPermissions('system_audio', false);
      denied();
    }
  }, [granted, denied]);

  const request = useCallback(async () => {
    setState('requesting');
    try {
      await ensurePermission('system_audio');
    } catch (error) {
      console.error('Permission request failed:', error);
      denied();
      return;
    }
    if (!mounted.current) return;
    stopPolling();
    let count = 0;
    poll.current = setInterval(() => {
      count += 1;
      setAttempts(count);
      const attempt = count;
      checkSystemAudioPermissionStatus().then(
        (ok) => {
          if (poll.current === null) return;
          if (ok) granted();
          else if (attempt >= PERMISSION_FLOW_MAX_ATTEMPTS) {
            stopPolling();
            denied();
          }
        },
        (error: unknown) => {
          console.error('Permission poll failed:', error);
          if (poll.current !== null && attempt >= PERMISSION_FLOW_MAX_ATTEMPTS) {
            stopPolling();
            denied();
          }
        },
      );
    }, PERMISSION_FLOW_POLL_MS);
  }, [granted, denied, stopPolling]);

  useEffect(() => {
    mounted.current = true;
    void check();
    return () => {
      mounted.current = false;
      stopPolling();
      if (grantTimer.current !== null) clearTimeout(grantTimer.current);
    };
  }, [check, stopPolling]);

  const view = {
    checking: {
      icon: <Loader2 className="hv-spin" aria-hidden="true" />,
      title: 'Checking Permissions',
      text: 'Verifying system audio access...',
    },
    granted: { icon: <CheckCircle2 aria-hidden="true" />, title: 'Permission Granted', text: 'Starting capture...' },
    requesting: {
      icon: <Loader2 className="hv-spin" aria-hidden="true" />,
      title: 'Waiting for Permission',
      text: `Enable ${APP_NAME} in System Settings (${attempts}/${PERMISSION_FLOW_MAX_ATTEMPTS})`,
    },
    denied: {
      icon: <ShieldAlert aria-hidden="true" />,
      title: 'Permission Required',
      text: PERMISSION_MESSAGES.system_audio,
    },
  }[state];

  return (
    <div className={cn('hv-listen-permission', `hv-listen-permission--${state}`)} data-state={state}>
      <div className="hv-listen-permission__head" role="status">
        {view.icon}
        <div>
          <div className="hv-listen-permission__title">{view.title}</div>
          <p className="hv-listen-permission__text">{view.text}</p>
        </div>
      </div>
      {state === 'denied' && (
        <div className="hv-listen-permission__actions">
          <Button size="sm" onClick={() => void request()}>
            Grant Permission
          </Button>
          <Button
            size="sm"
            variant="outline"
            onClick={() =>
              void openPermissionSettings('system_audio').catch((error: unknown) =>
                console.error('Failed to open permission settings:', error),
              )
            }
          >
            {PERMISSION_SETTINGS_LABELS.system_audio}
          </Button>
          <button
            type="button"
            className="hv-listen-permission__manual"
            aria-expanded={manualOpen}
            onClick={() => setManualOpen((open) => !open)}
          >
            Manual setup
            <DisclosureChevron open={manualOpen} />
          </button>
          {manualOpen && (
            <ol className="hv-listen-permission__steps">
              {MANUAL_SETUP_STEPS.map((step) => (
                <li key={step}>{step}</li>
              ))}
            </ol>
          )}
        </div>
      )}
      {state === 'requesting' && (
        <Button
          size="sm"
          variant="outline"
          onClick={() => {
            setState('checking');
            void check();
          }}
        >
          Check Now
        </Button>
      )}
    </div>
  );
}
