import { APP_NAME } from '../answers/prompts';

export interface ErrorLayoutProps {
  isCompact?: boolean;
  /** Accepted so boundaries can pass it on; never shown. */
  error?: unknown;
}

const reload = () => window.location.reload();

function RefreshIcon() {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2">
      <path d="M21 12a9 9 0 1 1-3-6.7L21 8" />
      <path d="M21 3v5h-5" />
    </svg>
  );
}

export function ErrorLayout({ isCompact = false }: ErrorLayoutProps) {
  if (isCompact) {
    return (
      <div className="error-layout error-layout--compact" role="alert">
        <span className="brand-mark" aria-hidden="true" />
        <span className="error-layout__text">Oops! Something went wrong. Click reload to restart the app.</span>
        <button type="button" className="icon-button" aria-label="Reload" onClick={reload}>
          <RefreshIcon />
        </button>
        <span className="drag-handle" data-drag-region="" title="Drag to move" />
      </div>
    );
  }
  return (
    <div className="error-layout" role="alert">
      <div className="brand-wordmark">{APP_NAME}</div>
      <h1>Oops!</h1>
      <p>Something unexpected happened</p>
      <p>Don&apos;t worry! Just click the reload button below to restart the app.</p>
      <button type="button" className="button" onClick={reload}>
        <RefreshIcon />
        Reload
      </button>
    </div>
  );
}
