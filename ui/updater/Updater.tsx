/**
 * The update button at the right end of the overlay bar and its popover:
 * the found version with its release notes, the download and installation
 * with a progress read-out, and a link to the manual download.
 */
import { Check, Download, ExternalLink, Loader2 } from 'lucide-react';
import type { MouseEvent } from 'react';
import { Button, cn, Markdown, Popover, PopoverContent, PopoverTrigger } from '../kit';
import type { UpdaterState } from './state';
import { useUpdater } from './useUpdater';
import './updater.css';

/** The download section of the product's web site (a build setting). */
export const DOWNLOAD_URL: string = __HALVORE_DOWNLOAD_URL__;

function MainButton({ state, onInstall }: { state: UpdaterState; onInstall: () => void }) {
  const { status, progress } = state;
  const spinner = <Loader2 className="hv-updater__spin" aria-hidden="true" />;
  switch (status) {
    case 'downloading':
      return (
        <Button className="hv-updater__main" disabled>
          {spinner}
          Downloading... {progress.percentage}%
        </Button>
      );
    case 'installing':
      return (
        <Button className="hv-updater__main" disabled>
          {spinner}
          Installing...
        </Button>
      );
    case 'ready':
      return (
        <Button className="hv-updater__main" disabled>
          <Check aria-hidden="true" />
          Ready - Restarting...
        </Button>
      );
    default:
      return (
        <Button className="hv-updater__main" variant={status === 'failed' ? 'destructive' : 'default'} onClick={onInstall}>
          <Download aria-hidden="true" />
          Download &amp; Install Update
        </Button>
      );
  }
}

export function Updater() {
  const { state, install, toggle, requestClose } = useUpdater();
  const { status, update, open } = state;

  if (status === 'uptodate' || status === 'error') return null;

  const label = update ? `Update available: ${update.version}` : undefined;
  const buttonClass = cn('hv-overlay-action', 'hv-overlay-action--icon-only', 'hv-updater__button');

  if (status === 'checking') {
    return (
      <button type="button" className={buttonClass} disabled data-updater-status={status}>
        <Loader2 className="hv-overlay-action__icon hv-updater__spin" aria-hidden="true" />
      </button>
    );
  }

  const onTrigger = (event: MouseEvent) => {
    // The button opens and closes the popover in every status; only closing
    // from elsewhere depends on the status.
    event.preventDefault();
    toggle();
  };

  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        if (!next) requestClose();
      }}
    >
      <PopoverTrigger asChild>
        <button
          type="button"
          className={buttonClass}
          aria-label={label}
          title={label}
          data-updater-status={status}
          onClick={onTrigger}
        >
          <Download className="hv-overlay-action__icon" aria-hidden="true" />
        </button>
      </PopoverTrigger>
      <PopoverContent side="bottom" align="end" sideOffset={8} className="hv-updater__popover">
        <div className="hv-updater__scroll">
          <h2 className="hv-updater__title">Update Available</h2>
          <p className="hv-updater__intro">A new version ({update?.version}) is available. Here&apos;s what&apos;s new:</p>
          {update?.body ? (
            <Markdown className="hv-updater__notes">{update.body}</Markdown>
          ) : (
            <p className="hv-updater__no-notes">Release notes not available for this version.</p>
          )}
        </div>
        <div className="hv-updater__footer">
          <MainButton state={state} onInstall={() => void install()} />
          <p className="hv-updater__manual">
            Having trouble downloading?{' '}
            <a href={DOWNLOAD_URL} target="_blank" rel="noopener noreferrer" className="hv-updater__link">
              Download manually
              <ExternalLink aria-hidden="true" />
            </a>
          </p>
        </div>
      </PopoverContent>
    </Popover>
  );
}
