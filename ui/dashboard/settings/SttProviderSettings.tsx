import { useEffect, useState } from 'react';
import {
  getPlatform,
  resolveAutoSttProvider,
  STT_AUTO_PROVIDER_ID,
  sttOptionsForPlatform,
  type Platform,
} from '../../interview/speech';
import { Header, Selection, Skeleton } from '../../kit';
import type { ProviderSelection } from '../../settings/providers';
import './settings.css';
import {
  currentSttId,
  currentSttLocale,
  engineLabel,
  selectionForEngine,
  selectionForLocale,
  showsLocalePicker,
} from './speechChoice';
import { WindowsSttLocalePicker } from './WindowsSttLocalePicker';

export interface SttProviderSettingsProps {
  selectedSttProvider: ProviderSelection | null | undefined;
  onSetSelectedSttProvider: (selection: ProviderSelection) => void;
  /** The running platform unless told otherwise. */
  platform?: Platform;
}

interface Resolved {
  /** What the answer was for; an answer for an older choice is not shown. */
  key: string;
  label: string;
}

/** The speech-to-text engine choice, with the engine "auto" stands for and, for Windows Speech, its language. */
export function SttProviderSettings({
  selectedSttProvider,
  onSetSelectedSttProvider,
  platform = getPlatform(),
}: SttProviderSettingsProps) {
  const id = currentSttId(selectedSttProvider);
  const locale = currentSttLocale(selectedSttProvider);
  const options = sttOptionsForPlatform(platform);
  const description = options.find((o) => o.value === id)?.description;

  const key = `${id}\n${locale}\n${platform}`;
  const [resolved, setResolved] = useState<Resolved | null>(null);
  useEffect(() => {
    let current = true;
    resolveAutoSttProvider({ selectedProviderId: id, locale, platform }).then(
      (resolution) => {
        if (current) setResolved({ key, label: engineLabel(resolution.provider, platform) });
      },
      (error: unknown) => console.debug('Speech engine resolution failed:', error),
    );
    return () => {
      current = false;
    };
  }, [id, locale, platform, key]);
  const resolving = resolved?.key !== key;

  return (
    <div className="settings-stt">
      <Header
        title="Speech-to-text"
        description="On-device speech when possible. Durar Izeri STT (Groq) or Halvore Cloud (CPU whisper) when not — no API keys required."
      />
      <Selection
        selected={id}
        onChange={(value) => onSetSelectedSttProvider(selectionForEngine(value, selectedSttProvider))}
        options={options.map((o) => ({ value: o.value, label: o.label }))}
        placeholder="Choose transcription engine"
      />
      {description !== undefined && description !== '' && <p className="settings-stt__description">{description}</p>}
      {id === STT_AUTO_PROVIDER_ID &&
        (resolving ? (
          <Skeleton className="settings-stt__resolving" />
        ) : (
          <p className="settings-stt__auto-note" data-testid="stt-auto-note">
            Automatic mode will use <strong>{resolved?.label}</strong> for your current language and platform.
          </p>
        ))}
      {showsLocalePicker(id, platform) && (
        <WindowsSttLocalePicker
          selectedLocale={locale}
          onChange={(value) => {
            const next = selectionForLocale(selectedSttProvider, value);
            if (next !== null) onSetSelectedSttProvider(next);
          }}
        />
      )}
    </div>
  );
}
