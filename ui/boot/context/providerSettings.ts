/** The AI and speech providers: the built-in and custom templates and the chosen ones. */
import { useCallback, useEffect, useMemo, useState } from 'react';
import { hasClearSecrets, migrateStoredSelectionSecrets, storeProviderSelection } from '../../settings/providerSecrets';
import {
  combinedAiProviders,
  combinedSttProviders,
  normalizeSelectedSttProvider,
  readStoredSelection,
  validateAndProcessCurlProviders,
  type ProviderSelection,
  type ProviderTemplate,
} from '../../settings/providers';
import { safeLocalStorage, STORAGE_KEYS } from '../../settings/storage';

export interface ProviderSettings {
  allAiProviders: ProviderTemplate[];
  customAiProviders: ProviderTemplate[];
  selectedAIProvider: ProviderSelection;
  allSttProviders: ProviderTemplate[];
  customSttProviders: ProviderTemplate[];
  selectedSttProvider: ProviderSelection;
  onSetSelectedSttProvider: (selection: ProviderSelection) => void;
}

const EMPTY_SELECTION: ProviderSelection = Object.freeze({ provider: '', variables: {} }) as ProviderSelection;

export function useProviderSettings(): { value: ProviderSettings; load: () => void } {
  const [customAiProviders, setCustomAiProviders] = useState<ProviderTemplate[]>([]);
  const [selectedAIProvider, setSelectedAIProvider] = useState<ProviderSelection>(EMPTY_SELECTION);
  const [customSttProviders, setCustomSttProviders] = useState<ProviderTemplate[]>([]);
  const [selectedSttProvider, setSelectedSttProvider] = useState<ProviderSelection>(EMPTY_SELECTION);

  const allAiProviders = useMemo(() => combinedAiProviders(customAiProviders), [customAiProviders]);
  const allSttProviders = useMemo(() => combinedSttProviders(customSttProviders), [customSttProviders]);

  const load = useCallback(() => {
    const customAi = validateAndProcessCurlProviders(safeLocalStorage.getItem(STORAGE_KEYS.CUSTOM_AI_PROVIDERS), 'AI');
    const customStt = validateAndProcessCurlProviders(
      safeLocalStorage.getItem(STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS),
      'STT',
    );
    setCustomAiProviders(customAi);
    setCustomSttProviders(customStt);

    try {
      const ai = readStoredSelection(STORAGE_KEYS.SELECTED_AI_PROVIDER);
      if (ai !== null) {
        setSelectedAIProvider(ai);
        if (hasClearSecrets(ai)) void migrateStoredSelectionSecrets(STORAGE_KEYS.SELECTED_AI_PROVIDER);
      }
    } catch {
      // An AI selection that does not parse is ignored.
    }
    try {
      const stt = readStoredSelection(STORAGE_KEYS.SELECTED_STT_PROVIDER);
      if (stt !== null) {
        setSelectedSttProvider(normalizeSelectedSttProvider(stt, combinedSttProviders(customStt)));
        if (hasClearSecrets(stt)) void migrateStoredSelectionSecrets(STORAGE_KEYS.SELECTED_STT_PROVIDER);
      }
    } catch (error) {
      console.warn('Failed to parse selected STT provider:', error);
    }
  }, []);

  const onSetSelectedSttProvider = useCallback(
    ({ provider, variables }: ProviderSelection) => {
      if (provider !== '' && !allSttProviders.some((p) => p.id === provider)) {
        console.warn('Invalid STT provider ID: ' + provider);
        return;
      }
      setSelectedSttProvider({ provider, variables });
    },
    [allSttProviders],
  );

  const value = useMemo(
    () => ({
      allAiProviders,
      customAiProviders,
      selectedAIProvider,
      allSttProviders,
      customSttProviders,
      selectedSttProvider,
      onSetSelectedSttProvider,
    }),
    [
      allAiProviders,
      customAiProviders,
      selectedAIProvider,
      allSttProviders,
      customSttProviders,
      selectedSttProvider,
      onSetSelectedSttProvider,
    ],
  );
  return { value, load };
}

/** A chosen speech engine is remembered; its keys go to the keychain. */
export function useRememberSttProvider(selected: ProviderSelection): void {
  useEffect(() => {
    if (selected.provider === '') return;
    if (JSON.stringify(selected) === safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_STT_PROVIDER)) return;
    void storeProviderSelection(STORAGE_KEYS.SELECTED_STT_PROVIDER, selected);
  }, [selected]);
}
