import { Loader2 } from 'lucide-react';
import './pieces.css';

export interface EmbeddingStatusProps {
  active: boolean;
  title?: string;
  description?: string;
}

/** A polite status line with a spinner while a document is being worked on; nothing otherwise. */
export function EmbeddingStatus({
  active,
  title = 'Embedding document…',
  description = 'First run downloads the on-device MiniLM model (~80MB). This can take a minute; later imports are much faster.',
}: EmbeddingStatusProps) {
  if (!active) return null;
  return (
    <div className="knowledge-status" role="status" aria-live="polite">
      <Loader2 className="knowledge-status__spinner hv-spinner" aria-hidden="true" />
      <div className="knowledge-status__text">
        <p className="knowledge-status__title">{title}</p>
        <p className="knowledge-status__description">{description}</p>
      </div>
    </div>
  );
}
