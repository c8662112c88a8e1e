import { ShieldAlert } from 'lucide-react';
import { Button } from '../../kit';

export interface ScreenPermissionNoticeProps {
  message: string;
  settingsLabel: string;
  onOpenSettings: () => void;
}

/** Screen capture refused: what is missing, and the way to the desktop's settings. */
export function ScreenPermissionNotice({ message, settingsLabel, onOpenSettings }: ScreenPermissionNoticeProps) {
  return (
    <div className="hv-completion-permission" role="status">
      <ShieldAlert className="hv-completion-permission__icon" aria-hidden="true" />
      <div className="hv-completion-permission__body">
        <p className="hv-completion-permission__message">{message}</p>
        <Button variant="outline" size="sm" onClick={onOpenSettings}>
          {settingsLabel}
        </Button>
      </div>
    </div>
  );
}
