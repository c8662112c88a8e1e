import { APP_NAME } from '../answers/prompts';
import { EmbeddingsSection } from './account/EmbeddingsSection';
import { UsageSection } from './account/UsageSection';
import './account/account.css';
import { PageLayout } from './frame';
import { SttProviderSettings, type SttProviderSettingsProps } from './settings';

export type AccountProps = Pick<SttProviderSettingsProps, 'selectedSttProvider' | 'onSetSelectedSttProvider'>;

/** The account page; a separate script, fetched the first time it is shown. */
export default function Account({ selectedSttProvider, onSetSelectedSttProvider }: AccountProps) {
  return (
    <PageLayout
      title="Account"
      description={`Your plan usage, transcription and privacy settings. ${APP_NAME} manages AI and cloud STT — no API keys required.`}
    >
      <div className="dashboard-stack dashboard-stack--spacious">
        <UsageSection />
        <section className="hv-settings-section account-section" aria-label="Speech-to-text">
          <SttProviderSettings
            selectedSttProvider={selectedSttProvider}
            onSetSelectedSttProvider={onSetSelectedSttProvider}
          />
        </section>
        <EmbeddingsSection />
      </div>
    </PageLayout>
  );
}
