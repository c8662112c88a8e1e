import { APP_NAME } from '../../kit/brand';
import { Switch } from '../../kit';
import {
  alwaysOnTopTexts,
  appIconTexts,
  autostartDescription,
  autostartEnabled,
  type GeneralSettingsContext,
} from './generalSettings';
import { SettingRow, SettingsSection } from './parts';

/** Launch at login. */
export function AutostartToggle({
  customizable,
  toggleAutostart,
}: Pick<GeneralSettingsContext, 'customizable' | 'toggleAutostart'>) {
  const enabled = autostartEnabled(customizable);
  return (
    <SettingsSection
      id="autostart"
      title="Launch on Startup"
      description={`Automatically open ${APP_NAME} when your system starts`}
    >
      <SettingRow
        label="Open on Start"
        description={autostartDescription(enabled)}
        control={
          <Switch aria-label="Toggle autostart" checked={enabled} onCheckedChange={(on) => void toggleAutostart(on)} />
        }
      />
    </SettingsSection>
  );
}

/** The overlay's taskbar entry. */
export function AppIconToggle({
  customizable,
  toggleAppIconVisibility,
}: Pick<GeneralSettingsContext, 'customizable' | 'toggleAppIconVisibility'>) {
  const visible = customizable.appIcon?.isVisible ?? true;
  const texts = appIconTexts(visible);
  return (
    <SettingsSection
      id="app-icon"
      title="App Icon Visibility"
      description="Control dock/taskbar icon visibility when the window is hidden"
    >
      <SettingRow
        label={texts.label}
        description={texts.description}
        control={
          <Switch
            aria-label="Toggle app icon visibility"
            checked={visible}
            onCheckedChange={(on) => void toggleAppIconVisibility(on)}
          />
        }
      />
    </SettingsSection>
  );
}

/** Whether the overlay stays above other windows. */
export function AlwaysOnTopToggle({
  customizable,
  toggleAlwaysOnTop,
}: Pick<GeneralSettingsContext, 'customizable' | 'toggleAlwaysOnTop'>) {
  const enabled = customizable.alwaysOnTop?.isEnabled ?? false;
  const texts = alwaysOnTopTexts(enabled);
  return (
    <SettingsSection
      id="always-on-top"
      title="Always On Top Mode"
      description="Control whether the window stays above all other applications"
    >
      <SettingRow
        label={texts.label}
        description={texts.description}
        control={
          <Switch
            aria-label={texts.toggle}
            title={texts.toggle}
            checked={enabled}
            onCheckedChange={(on) => void toggleAlwaysOnTop(on)}
          />
        }
      />
    </SettingsSection>
  );
}
