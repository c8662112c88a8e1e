import { ShieldCheck } from 'lucide-react';
import { APP_NAME } from '../../answers/prompts';
import { Header, Selection, Skeleton } from '../../kit';
import { useInterviewSettings } from '../../stores/profileHooks';
import { EMBEDDING_MODEL_OPTIONS, isLocalEmbeddingModel } from '../../stores/wiki';

/** The engine that embeds the wiki for retrieval. */
export function EmbeddingsSection() {
  const { settings, isLoading, saveSettings } = useInterviewSettings();

  if (isLoading && settings === null) {
    return (
      <section className="hv-settings-section account-section" aria-label="Wiki embeddings" aria-busy="true">
        <Skeleton className="account-embeddings__placeholder-title" />
        <Skeleton className="account-embeddings__placeholder-line" />
        <Skeleton className="account-embeddings__placeholder-box" />
        <Skeleton className="account-embeddings__placeholder-bar" />
      </section>
    );
  }

  const shown = settings?.embeddingModel || EMBEDDING_MODEL_OPTIONS[0]!.value;
  // Without settings nothing is known to stay on the device.
  const local = settings !== null && isLocalEmbeddingModel(shown);

  const choose = (embeddingModel: string) => {
    // A failed save leaves the stored choice, which the list keeps showing.
    saveSettings({ embeddingModel }).catch((error: unknown) => console.error('Failed to save embedding model:', error));
  };

  return (
    <section className="hv-settings-section account-section" aria-label="Wiki embeddings">
      <Header
        isMainTitle
        title="Wiki embeddings"
        description="Embeddings power interview wiki search (RAG). Local is recommended — your notes never leave your machine."
      />
      <div className="hv-callout hv-callout--info account-embeddings__callout">
        <ShieldCheck />
        <p>
          <strong>Privacy-first:</strong> Local MiniLM runs entirely on your device. Cloud embeddings go through {APP_NAME}
          &apos;s own managed service, so you need no API key of your own.
        </p>
      </div>
      <Selection
        selected={shown}
        onChange={choose}
        options={EMBEDDING_MODEL_OPTIONS}
        placeholder="Choose embedding engine"
      />
      <p className="account-embeddings__note">
        {local
          ? 'Wiki chunks are embedded locally. Re-index documents after switching models.'
          : `Wiki chunks are sent to ${APP_NAME} Cloud for embedding. Content is not used to train models.`}
      </p>
    </section>
  );
}
