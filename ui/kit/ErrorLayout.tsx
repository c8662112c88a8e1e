import { RefreshCw } from 'lucide-react';
import { AppLogo } from './AppLogo';
import { Button } from './Button';
import { Card } from './Card';
import { DragButton } from './drag';

export interface ErrorLayoutProps {
  isCompact?: boolean;
  /** Accepted so boundaries can pass it on; never shown. */
  error?: unknown;
}

// Reloading runs the boot step again; nothing else is reset.
const reload = () => window.location.reload();

export function ErrorLayout({ isCompact = false }: ErrorLayoutProps) {
  if (isCompact) {
    return (
      <Card className="hv-error-compact" role="alert">
        <AppLogo variant="mark" className="hv-error-compact__mark" />
        <span className="hv-error-compact__text">Oops! Something went wrong. Click reload to restart the app.</span>
        <span className="hv-error-compact__actions">
          <button
            type="button"
            className="hv-overlay-action hv-overlay-action--icon-only"
            aria-label="Reload"
            title="Reload"
            onClick={reload}
          >
            <RefreshCw className="hv-overlay-action__icon" />
          </button>
          <DragButton />
        </span>
      </Card>
    );
  }
  return (
    <div className="hv-error-layout" role="alert">
      <AppLogo variant="wordmark" className="hv-error-layout__wordmark" />
      <h1 className="hv-error-layout__title">Oops!</h1>
      <p className="hv-error-layout__lead">Something unexpected happened</p>
      <p className="hv-error-layout__hint">Don&apos;t worry! Just click the reload button below to restart the app.</p>
      <Button className="hv-error-layout__reload" onClick={reload}>
        <RefreshCw />
        Reload
      </Button>
    </div>
  );
}
