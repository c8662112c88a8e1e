/**
 * What the user is told when a transcription fails. The back end's and the
 * service's texts are matched here and turned into messages that say what to
 * do; anything not recognised is shown as it came.
 *
 * A translated message translates to itself: the per-clip road translates
 * again what the clip transcription already translated, and the user must see
 * the same text either way.
 */

// Where the program looks for the file that sets APP_ENDPOINT: its working
// directory (then each parent).
const ENV_FILE = '.env';

export const STT_ERROR_GENERIC =
  'Speech transcription failed. Check that the backend is running and that your speech settings are correct.';
export const STT_ERROR_QUOTA =
  'Monthly transcription quota exceeded. Upgrade your plan or wait for the billing period to reset.';
export const STT_ERROR_UNREACHABLE = `Cannot reach the Halvore API. Start the local backend with \`make up\` or verify APP_ENDPOINT in ${ENV_FILE}.`;
export const STT_ERROR_NOT_CONFIGURED =
  'Microphone transcription is unavailable. Ensure the backend is running and STT is configured (STT_LOCAL_ENABLED=true or GROQ_API_KEY).';
export const STT_ERROR_NO_ENGINE =
  'No speech engine on the server. Set STT_LOCAL_ENABLED=true in backend/.env or add GROQ_API_KEY / OPENAI_API_KEY.';
export const STT_ERROR_SLOW =
  'Speech transcription is taking longer than expected. The first request downloads the speech model — set WHISPER_PRELOAD=true in backend/.env and restart the API. If this keeps happening, try a shorter clip or use Apple Speech (macOS) for faster on-device transcription.';
export const STT_ERROR_RESTARTING =
  'Speech engine is restarting (server ran out of memory). Wait a few seconds and try again — your next request should succeed.';
export const STT_ERROR_CLOUD_FAILED =
  'Cloud transcription failed. Check that the backend is running (`make up`) and STT is configured.';

// The service's own wording of a failed transcription, which says nothing useful.
const SERVICE_RETRY_TEXT = 'Transcription failed. Please try again.';

// "Server error (<status>): <text>", the text on one line.
const SERVER_ERROR = /^Server error \(\d+\): (.*)$/;

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

function looksOutOfMemory(message: string): boolean {
  const lower = message.toLowerCase();
  const unavailable = message.includes('503') || lower.includes('service unavailable');
  const memoryWords = ['memory', 'malformed', 'out of memory', 'ran out of memory'];
  return (
    (unavailable && memoryWords.some((w) => lower.includes(w))) ||
    lower.includes('malformed response') ||
    (lower.includes('memory') && lower.includes('unavailable'))
  );
}

function translate(message: string): string {
  if (message === '' || message === 'undefined') return STT_ERROR_GENERIC;
  if (message.includes('quota_exceeded')) return STT_ERROR_QUOTA;
  if (
    message.includes('Failed to make STT request') &&
    ['Connection refused', 'connect error', 'dns error'].some((cause) => message.includes(cause))
  ) {
    return STT_ERROR_UNREACHABLE;
  }
  if (message.includes('Audio transcription is not configured')) return STT_ERROR_NOT_CONFIGURED;
  if (message.includes('no STT provider configured')) return STT_ERROR_NO_ENGINE;
  if (message.includes('Speech transcription timed out') || message.includes('transcription timed out')) {
    return STT_ERROR_SLOW;
  }
  if (looksOutOfMemory(message)) return STT_ERROR_RESTARTING;
  const server = SERVER_ERROR.exec(message);
  // The service's text is what the user sees; it is translated in turn, so
  // that a wrapped "Transcription failed. Please try again." reads the same
  // as a bare one and a second pass changes nothing.
  if (server !== null) return translate(server[1]!.trim());
  if (message === SERVICE_RETRY_TEXT) return STT_ERROR_CLOUD_FAILED;
  return message;
}

/** The message shown to the user for a failed transcription. */
export function formatSttError(error: unknown): string {
  return translate(messageOf(error).trim());
}
