import { PageLayout } from '../frame';
import type { GeneralSettingsContext } from './generalSettings';
import { OverlaySection } from './OverlaySection';
import './settings.css';
import { Theme } from './Theme';
import { AlwaysOnTopToggle, AppIconToggle, AutostartToggle } from './WindowToggles';

/** The application settings: every control writes through the window's contexts at once. */
export function Settings(context: GeneralSettingsContext) {
  return (
    <PageLayout title="Settings" description="Manage your app preferences and overlay layout">
      <div className="settings-page">
        <OverlaySection {...context} />
        <Theme {...context} />
        <AutostartToggle {...context} />
        <AppIconToggle {...context} />
        <AlwaysOnTopToggle {...context} />
      </div>
    </PageLayout>
  );
}
