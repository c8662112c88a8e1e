/**
 * The dashboard's list of the permissions an interview needs, on the
 * platforms that ask for them (macOS and Windows); on Linux, nothing.
 */
import { Check, Loader2, ShieldCheck, X } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { Button, cn } from '../kit';
import { getPlatform } from '../settings/platform';
import {
  PERMISSION_CHECKLIST_REFRESH_MS,
  PERMISSION_MESSAGES,
  PERMISSION_SETTINGS_LABELS,
  PERMISSION_TITLES,
  checkInterviewPermissions,
  ensurePermission,
  getInterviewOptionalPermissionKinds,
  getInterviewRequiredPermissionKinds,
  openPermissionSettings,
  type PermissionKind,
  type PermissionRecord,
} from './checks';
import './permissions.css';

const PLATFORM_NAMES = { macos: 'macOS', windows: 'Windows' } as const;

export function InterviewPermissionChecklist() {
  const platform = getPlatform();
  if (platform !== 'macos' && platform !== 'windows') return null;
  return <Checklist platform={platform} />;
}

function Checklist({ platform }: { platform: 'macos' | 'windows' }) {
  const required = getInterviewRequiredPermissionKinds(platform);
  const optional = getInterviewOptionalPermissionKinds(platform);
  const [permissions, setPermissions] = useState<PermissionRecord | null>(null);
  const [checking, setChecking] = useState(true);
  const [requesting, setRequesting] = useState<PermissionKind | null>(null);

  const check = useCallback(
    async (shown: boolean) => {
      if (shown) setChecking(true);
      try {
        setPermissions(await checkInterviewPermissions(platform));
      } finally {
        if (shown) setChecking(false);
      }
    },
    [platform],
  );

  useEffect(() => {
    let active = true;
    const run = (shown: boolean) => {
      if (active) void check(shown);
    };
    run(true);
    // The refresh runs quietly: a spinner every two seconds would flicker.
    const timer = setInterval(() => run(false), PERMISSION_CHECKLIST_REFRESH_MS);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, [check]);

  const grant = async (kind: PermissionKind) => {
    setRequesting(kind);
    try {
      await ensurePermission(kind, { openSettingsIfDenied: false });
    } finally {
      setRequesting(null);
    }
    await check(true);
  };

  const openSettings = (kind: PermissionKind) => {
    openPermissionSettings(kind).catch((error: unknown) => console.error('Failed to open the settings:', error));
  };

  const grantedRequired = required.filter((kind) => permissions?.[kind] === true).length;
  const ready = grantedRequired === required.length;

  return (
    <section className="hv-permission-checklist">
      <header className="hv-permission-checklist__header">
        <ShieldCheck aria-hidden="true" />
        <span>
          {PLATFORM_NAMES[platform]} permissions ({grantedRequired}/{required.length} required)
        </span>
      </header>
      <p className="hv-permission-checklist__intro">
        Grant these in the dashboard before you open the interview overlay. If System Settings already shows Halvore as
        enabled, click Check again. If it still fails, quit Halvore completely (Cmd+Q) and reopen — macOS sometimes needs a
        restart after toggling permissions.
      </p>
      {[...required, ...optional].map((kind) => {
        const isRequired = required.includes(kind);
        const granted = permissions?.[kind] === true;
        const state = granted ? 'granted' : isRequired ? 'missing' : 'optional';
        return (
          <div key={kind} className={cn('hv-permission-card', `hv-permission-card--${state}`)} data-kind={kind}>
            <span className="hv-permission-card__status">
              {checking ? (
                <Loader2 className="hv-spin" aria-label="Checking" />
              ) : granted ? (
                <Check aria-label="Granted" />
              ) : (
                <X aria-label="Not granted" />
              )}
            </span>
            <div className="hv-permission-card__body">
              <div className="hv-permission-card__title">
                {PERMISSION_TITLES[kind]}
                {!isRequired && ' (optional)'}
              </div>
              <p className="hv-permission-card__message">{PERMISSION_MESSAGES[kind]}</p>
              {!granted && (
                <div className="hv-permission-card__actions">
                  <Button size="sm" disabled={requesting !== null || checking} onClick={() => void grant(kind)}>
                    {requesting === kind ? 'Opening…' : 'Grant access'}
                  </Button>
                  <Button size="sm" variant="outline" onClick={() => openSettings(kind)}>
                    {PERMISSION_SETTINGS_LABELS[kind]}
                  </Button>
                </div>
              )}
            </div>
          </div>
        );
      })}
      <footer className="hv-permission-checklist__footer">
        <Button size="sm" variant="outline" disabled={checking} onClick={() => void check(true)}>
          Check again
        </Button>
        <span>
          {ready
            ? 'Required permissions look good — you can open the overlay for a live interview.'
            : 'Complete the required permissions above before going live.'}
        </span>
      </footer>
    </section>
  );
}
