import { Loader2 } from 'lucide-react';
import type { ReactNode } from 'react';
import './frame.css';

export interface EmptyProps {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  isLoading?: boolean;
}

/** The empty state of a list page, or its loader while the list is read. */
export function Empty({ icon, title, description, isLoading = false }: EmptyProps) {
  if (isLoading) {
    return (
      <div className="dashboard-empty__loading" role="status" aria-label="Loading">
        <Loader2 className="hv-spinner" />
      </div>
    );
  }
  return (
    <div className="dashboard-empty">
      {icon !== undefined && <span className="dashboard-empty__icon">{icon}</span>}
      <p className="dashboard-empty__title">{title}</p>
      {description !== undefined && <p className="dashboard-empty__description">{description}</p>}
    </div>
  );
}
