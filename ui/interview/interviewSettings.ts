/**
 * Interview mode's stored settings: the answer context, the voice-activity
 * settings, the quick actions and whether the candidate's microphone is
 * included. Reads never fail (an unreadable record gives its defaults) and
 * a failed write is only logged.
 */
import type { VadConfig } from '../bridge';
import { isObject, readJson, writeJson, writeText } from '../settings/records';
import { safeLocalStorage, STORAGE_KEYS } from '../settings/storage';
import { DEFAULT_VAD_CONFIG } from './speech';

export const DEFAULT_QUICK_ACTIONS: readonly string[] = Object.freeze([
  'What should I say?',
  'Follow-up questions',
  'Fact-check',
  'Recap',
]);

export interface SystemAudioContextSettings {
  useSystemPrompt: boolean;
  contextContent: string;
}

export function readSystemAudioContext(): SystemAudioContextSettings {
  try {
    const stored = readJson(STORAGE_KEYS.SYSTEM_AUDIO_CONTEXT);
    if (!isObject(stored)) return { useSystemPrompt: true, contextContent: '' };
    return {
      useSystemPrompt: typeof stored.useSystemPrompt === 'boolean' ? stored.useSystemPrompt : true,
      contextContent: typeof stored.contextContent === 'string' ? stored.contextContent : '',
    };
  } catch (error) {
    console.error('Failed to load system audio context:', error);
    return { useSystemPrompt: true, contextContent: '' };
  }
}

export function writeSystemAudioContext(settings: SystemAudioContextSettings): void {
  writeJson(
    STORAGE_KEYS.SYSTEM_AUDIO_CONTEXT,
    { useSystemPrompt: settings.useSystemPrompt, contextContent: settings.contextContent },
    'Failed to save system audio context:',
  );
}

const VAD_NUMBER_FIELDS = [
  'hop_size',
  'sensitivity_rms',
  'peak_threshold',
  'silence_chunks',
  'min_speech_chunks',
  'pre_speech_chunks',
  'noise_gate_threshold',
  'max_recording_duration_secs',
] as const satisfies readonly (keyof VadConfig)[];

/**
 * The stored voice-activity settings. A member that is missing or not of its
 * kind takes its default, so a record written by an older version (or edited
 * by hand) still starts a capture instead of being refused by the back end
 * on every start.
 */
export function readVadConfig(): VadConfig {
  try {
    const stored = readJson(STORAGE_KEYS.VAD_CONFIG);
    if (!isObject(stored)) return { ...DEFAULT_VAD_CONFIG };
    const config: VadConfig = { ...DEFAULT_VAD_CONFIG };
    if (typeof stored.enabled === 'boolean') config.enabled = stored.enabled;
    for (const field of VAD_NUMBER_FIELDS) {
      const value = stored[field];
      if (typeof value === 'number' && Number.isFinite(value)) config[field] = value;
    }
    return config;
  } catch (error) {
    console.error('Failed to load VAD config:', error);
    return { ...DEFAULT_VAD_CONFIG };
  }
}

export function writeVadConfig(config: VadConfig): void {
  writeJson(STORAGE_KEYS.VAD_CONFIG, config, 'Failed to save VAD config:');
}

/** The stored list; the defaults when none is stored or it is not a list of texts. */
export function readQuickActions(): string[] {
  try {
    const stored = readJson(STORAGE_KEYS.SYSTEM_AUDIO_QUICK_ACTIONS);
    if (stored === null) return [...DEFAULT_QUICK_ACTIONS];
    if (!Array.isArray(stored) || !stored.every((item) => typeof item === 'string')) {
      throw new Error('not a list of texts');
    }
    return stored as string[];
  } catch (error) {
    console.error('Failed to load quick actions:', error);
    return [...DEFAULT_QUICK_ACTIONS];
  }
}

export function writeQuickActions(actions: readonly string[]): void {
  writeJson(STORAGE_KEYS.SYSTEM_AUDIO_QUICK_ACTIONS, actions, 'Failed to save quick actions:');
}

export function readIncludeCandidateSpeech(): boolean {
  return safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_AUDIO_INCLUDE_CANDIDATE_SPEECH) === 'true';
}

export function writeIncludeCandidateSpeech(include: boolean): void {
  writeText(
    STORAGE_KEYS.SYSTEM_AUDIO_INCLUDE_CANDIDATE_SPEECH,
    include ? 'true' : 'false',
    'Failed to save include candidate speech:',
  );
}
