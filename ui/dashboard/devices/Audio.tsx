import { SettingsSection } from '../../permissions';
import { APP_NAME } from '../../kit/brand';
import { getPlatform } from '../../settings/platform';
import { PageLayout } from '../frame';
import { SttProviderSettings, type SttProviderSettingsProps } from '../settings';
import { AudioSelection, type AudioDeviceSettings } from './AudioSelection';
import { getOsInstructions } from './osInstructions';
import './devices.css';

export interface AudioProps {
  /** The application context's device and speech-engine choices (the page writes them back there). */
  app: AudioDeviceSettings & Pick<SttProviderSettingsProps, 'selectedSttProvider' | 'onSetSelectedSttProvider'>;
}

/** The audio page: which microphone and output device the interview uses. */
export default function Audio({ app }: AudioProps) {
  const hints = getOsInstructions(getPlatform());
  return (
    <PageLayout
      title="Audio Settings"
      description={`Configure audio devices and speech-to-text. On-device transcription is used when possible; otherwise ${APP_NAME} Cloud handles it securely.`}
    >
      <div className="dashboard-stack">
        <SettingsSection>
          <AudioSelection
            selectedAudioDevices={app.selectedAudioDevices}
            setSelectedAudioDevices={app.setSelectedAudioDevices}
          />
        </SettingsSection>
        <div className="devices-callout" data-testid="audio-os-hint">
          <p>
            <strong>⚠️ If selected devices don&apos;t work:</strong> Please verify your default system audio settings. Go to{' '}
            <strong>{hints.microphone}</strong> for microphone and <strong>{hints.output}</strong> for speakers/headphones.
            Ensure the correct devices are set as default in your operating system.
          </p>
          <p>
            <strong>Note:</strong> If the selected device fails or is unavailable, {APP_NAME} will automatically fall back
            to your system&apos;s default audio devices.
          </p>
        </div>
        <SettingsSection>
          <SttProviderSettings
            selectedSttProvider={app.selectedSttProvider}
            onSetSelectedSttProvider={app.onSetSelectedSttProvider}
          />
        </SettingsSection>
      </div>
    </PageLayout>
  );
}
