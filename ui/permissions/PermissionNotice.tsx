import { ShieldAlert } from 'lucide-react';
import { Button, cn } from '../kit';
import './permissions.css';

export interface PermissionNoticeProps {
  message: string;
  settingsLabel?: string;
  onOpenSettings: () => void;
  className?: string;
  /** Smaller spacing, icon and text, for tight places. */
  compact?: boolean;
}

/** A refused permission: what is missing, and the way to its settings. */
export function PermissionNotice({
  message,
  settingsLabel = 'Open Settings',
  onOpenSettings,
  className,
  compact = false,
}: PermissionNoticeProps) {
  return (
    <div className={cn('hv-permission-notice', compact && 'hv-permission-notice--compact', className)} role="status">
      <ShieldAlert className="hv-permission-notice__icon" aria-hidden="true" />
      <div className="hv-permission-notice__body">
        <p className="hv-permission-notice__message">{message}</p>
        <Button variant="outline" size="sm" onClick={onOpenSettings}>
          {settingsLabel}
        </Button>
      </div>
    </div>
  );
}
