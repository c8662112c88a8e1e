/** Voice input of a question: who may use it, and what a spoken clip becomes. */
import { floatArrayToWav } from '../../kit';
import { formatSttError } from '../../interview/sttErrors';
import { fetchSTT } from '../../interview/transcription';
import type { ProviderSelection } from '../../settings/providers';

/** The rate of the detector's utterances. */
export const VOICE_CLIP_SAMPLE_RATE = 16000;

export interface VoiceInputSettings {
  /** Answers and transcription through the program's service. */
  halvoreApiEnabled: boolean;
  selectedSttProvider: ProviderSelection | null | undefined;
}

/** Voice input works through the program's service or a chosen speech provider. */
export function isVoiceInputAvailable({ halvoreApiEnabled, selectedSttProvider }: VoiceInputSettings): boolean {
  return halvoreApiEnabled || (selectedSttProvider?.provider ?? '') !== '';
}

/**
 * Transcribes one detected utterance (16 kHz floats) and asks the text as
 * the question; nothing is asked when the text is blank. A failure is logged
 * and shown as the question's error.
 */
export async function transcribeVoiceClip(
  samples: Float32Array,
  selectedSttProvider: ProviderSelection | null | undefined,
  submit: (text: string) => void | Promise<void>,
  showError: (message: string) => void,
): Promise<void> {
  let text: string;
  try {
    text = await fetchSTT({
      selectedProvider: selectedSttProvider,
      audio: floatArrayToWav(samples, VOICE_CLIP_SAMPLE_RATE),
    });
  } catch (error) {
    console.error('Failed to transcribe audio:', error);
    showError(formatSttError(error));
    return;
  }
  if (text.trim() !== '') await submit(text);
}
