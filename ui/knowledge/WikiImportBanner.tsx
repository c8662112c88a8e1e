import { Check, Loader2, X } from 'lucide-react';
import { useSyncExternalStore } from 'react';
import { cn } from '../kit';
import { clearWikiImportJob, getWikiImportJobState, subscribeWikiImportJob, type WikiImportJobState } from './wikiImport';
import './wiki.css';

const subscribeJob = (notify: () => void) => subscribeWikiImportJob(() => notify());

function useWikiImportJob(): WikiImportJobState {
  return useSyncExternalStore(subscribeJob, getWikiImportJobState);
}

/** The state of the page's wiki import, above every dashboard page. */
export function WikiImportBanner() {
  const job = useWikiImportJob();
  if (job.status === 'idle') return null;
  const running = job.status === 'running';
  let icon;
  let title;
  let text: string | null;
  if (running) {
    icon = <Loader2 className="hv-spinner" aria-hidden="true" />;
    title = 'Wiki import running in background';
    text = job.progress;
  } else if (job.status === 'done') {
    const r = job.result;
    icon = <Check aria-hidden="true" />;
    title = 'Wiki import finished';
    text = r ? `Imported ${r.imported}, skipped ${r.skipped}, failed ${r.failed}, ${r.totalChunks} chunks embedded.` : null;
  } else {
    icon = <X aria-hidden="true" />;
    title = 'Wiki import failed';
    text = job.error;
  }
  return (
    <div className={cn('wiki-banner', `wiki-banner--${job.status}`)} role="status" data-testid="wiki-import-banner">
      <span className="wiki-banner__icon">{icon}</span>
      <div className="wiki-banner__text">
        <p className="wiki-banner__title">{title}</p>
        {text && <p className="wiki-banner__detail">{text}</p>}
      </div>
      {!running && (
        <button
          type="button"
          className="wiki-banner__dismiss"
          aria-label="Dismiss wiki import status"
          onClick={clearWikiImportJob}
        >
          <X aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
