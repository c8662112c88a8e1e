import { Laptop, MousePointer2 } from 'lucide-react';
import { IconSelect, Input } from '../../kit';
import { SettingsSection } from '../../permissions';
import type { ScreenshotConfiguration } from '../../settings/screenshot';
import { PageLayout } from '../frame';
import { useSettings, type ScreenshotHandlers, type ScreenshotSettings } from './useSettings';
import './devices.css';

export interface ScreenshotConfigsProps extends ScreenshotHandlers {
  screenshotConfiguration: ScreenshotConfiguration;
}

/** How a screenshot question is captured and what happens to the image. */
export function ScreenshotConfigs({
  screenshotConfiguration,
  handleScreenshotModeChange,
  handleScreenshotPromptChange,
  handleScreenshotEnabledChange,
}: ScreenshotConfigsProps) {
  const { enabled, mode, autoPrompt } = screenshotConfiguration;
  const auto = mode === 'auto';
  const MethodIcon = enabled ? Laptop : MousePointer2;
  return (
    <div id="screenshot" className="devices-screenshot">
      <div className="devices-block">
        <div className="devices-block__header">
          <h3 className="devices-block__title">Capture Method</h3>
          <p className="devices-block__description">
            {enabled
              ? 'Screenshot Mode: Quickly capture the entire screen with one click.'
              : 'Selection Mode: Click and drag to select a specific area to capture.'}
          </p>
        </div>
        <IconSelect
          className="devices-select"
          label="Capture Method"
          value={enabled ? 'screenshot' : 'selection'}
          face={
            <>
              <MethodIcon size={16} aria-hidden />
              <span>{enabled ? 'Screenshot Mode' : 'Selection Mode'}</span>
            </>
          }
          choices={[
            {
              value: 'selection',
              label: (
                <>
                  <MousePointer2 size={14} aria-hidden />
                  Selection Mode
                </>
              ),
            },
            {
              value: 'screenshot',
              label: (
                <>
                  <Laptop size={14} aria-hidden />
                  Screenshot Mode
                </>
              ),
            },
          ]}
          onChange={(value) => handleScreenshotEnabledChange(value === 'screenshot')}
        />
      </div>
      <div className="devices-block">
        <div className="devices-block__header">
          <h3 className="devices-block__title">Processing Mode</h3>
          <p className="devices-block__description">
            {mode === 'manual'
              ? 'Screenshots will be captured and automatically added to your attached files. You can then submit them with your own prompt. you can capture multiple screenshots and submit them later.'
              : 'Screenshots will be automatically submitted to AI using your custom prompt. No manual intervention required. only one screenshot can be submitted at a time.'}
          </p>
        </div>
        <IconSelect
          className="devices-select"
          label="Processing Mode"
          value={mode}
          face={<span>{auto ? 'Auto' : 'Manual'} Mode</span>}
          choices={[
            { value: 'manual', label: 'Manual Mode' },
            { value: 'auto', label: 'Auto Mode' },
          ]}
          onChange={handleScreenshotModeChange}
        />
      </div>
      {auto && (
        <div className="devices-block">
          <label className="devices-block__title" htmlFor="screenshot-auto-prompt">
            Auto Prompt
          </label>
          <Input
            id="screenshot-auto-prompt"
            value={autoPrompt}
            placeholder="Enter prompt for automatic screenshot analysis..."
            onChange={(e) => handleScreenshotPromptChange(e.target.value)}
          />
          <p className="devices-block__description">This prompt will be used automatically when screenshots are taken</p>
        </div>
      )}
      <p className="devices-tip">
        💡 <strong>Tip:</strong>{' '}
        {enabled
          ? 'Screenshot mode captures the full screen with one click.'
          : 'Selection mode lets you choose specific areas to capture.'}{' '}
        Auto mode is great for quick analysis, manual mode gives you more control.
      </p>
    </div>
  );
}

export interface ScreenshotProps {
  app: ScreenshotSettings;
}

/** The screenshot page. */
export default function Screenshot({ app }: ScreenshotProps) {
  const settings = useSettings(app);
  return (
    <PageLayout title="Screenshot" description="Manage your screenshot settings">
      <div className="dashboard-stack">
        <SettingsSection>
          <ScreenshotConfigs
            screenshotConfiguration={settings.screenshotConfiguration}
            handleScreenshotModeChange={settings.handleScreenshotModeChange}
            handleScreenshotPromptChange={settings.handleScreenshotPromptChange}
            handleScreenshotEnabledChange={settings.handleScreenshotEnabledChange}
          />
        </SettingsSection>
      </div>
    </PageLayout>
  );
}
