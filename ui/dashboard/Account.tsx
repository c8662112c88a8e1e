import { APP_NAME } from '../answers/prompts';
import { EmbeddingsSection } from './account/EmbeddingsSection';
import { UsageSection } from './account/UsageSection';
import './account/account.css';
import { PageLayout } from './frame';

/** The account page; a separate script, fetched the first time it is shown. */
export default function Account() {
  return (
    <PageLayout
      title="Account"
      description={`Your plan usage, transcription and privacy settings. ${APP_NAME} manages AI and cloud STT — no API keys required.`}
    >
      <div className="account-page">
        <UsageSection />
        {/* The speech-engine chooser section goes here, between usage and embeddings. */}
        <EmbeddingsSection />
      </div>
    </PageLayout>
  );
}
