import { SettingsSection } from '../../permissions';
import { PageLayout } from '../frame';
import { CursorSelection, type CursorSettings } from './CursorSelection';
import { ShortcutManager } from './ShortcutManager';
import './shortcuts.css';

export interface ShortcutsProps {
  /** The application context's pointer setting. */
  app: CursorSettings;
}

/** The cursor and keyboard shortcuts page. */
export default function Shortcuts({ app }: ShortcutsProps) {
  return (
    <PageLayout title="Cursor & Keyboard Shortcuts" description="Manage your cursor and keyboard shortcuts">
      <div className="dashboard-stack">
        <SettingsSection>
          <CursorSelection customizable={app.customizable} setCursorType={app.setCursorType} />
        </SettingsSection>
        <SettingsSection>
          <ShortcutManager />
        </SettingsSection>
      </div>
    </PageLayout>
  );
}
