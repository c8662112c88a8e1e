/**
 * Runs interview mode in the overlay page until the overlay's own app hook
 * takes it over: the controller gets the window's context and lives as long
 * as the page. What it last rendered is kept here for end-to-end checks.
 *
 * The page has no bar and no listen panel yet, so nothing here sizes the
 * overlay: interview mode leaves the window as it is.
 */
import { useEffect, useMemo } from 'react';
import { useSystemAudioSizedBy, type SystemAudio, type SystemAudioEnvironment } from '../interview/useSystemAudio';
import { useApp } from './context/appContext';

let rendered: SystemAudio | null = null;
const renderListeners = new Set<(systemAudio: SystemAudio) => void>();

/** The interview controller as the page last rendered it; null while none is mounted. */
export function renderedSystemAudio(): SystemAudio | null {
  return rendered;
}

/** Calls `listener` after each render of the interview state; returns the removal. */
export function onSystemAudioRendered(listener: (systemAudio: SystemAudio) => void): () => void {
  renderListeners.add(listener);
  return () => renderListeners.delete(listener);
}

const leaveWindowAsItIs = () => undefined;

export function InterviewHost() {
  const app = useApp();
  const { selectedSttProvider, allSttProviders, systemPrompt, selectedAudioDevices } = app;
  const { stealthModeEnabled, setStealthModeEnabled } = app;
  const environment = useMemo<SystemAudioEnvironment>(
    () => ({
      selectedSttProvider,
      allSttProviders,
      systemPrompt,
      selectedAudioDevices,
      stealthModeEnabled,
      setStealthModeEnabled,
    }),
    [selectedSttProvider, allSttProviders, systemPrompt, selectedAudioDevices, stealthModeEnabled, setStealthModeEnabled],
  );
  const systemAudio = useSystemAudioSizedBy(environment, leaveWindowAsItIs);

  useEffect(() => {
    rendered = systemAudio;
    for (const listener of [...renderListeners]) listener(systemAudio);
  }, [systemAudio]);
  useEffect(
    () => () => {
      rendered = null;
    },
    [],
  );
  return null;
}
