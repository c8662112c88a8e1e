import { describe, expect, it } from 'vitest';
import {
  STT_ERROR_CLOUD_FAILED,
  STT_ERROR_GENERIC,
  STT_ERROR_NO_ENGINE,
  STT_ERROR_NOT_CONFIGURED,
  STT_ERROR_QUOTA,
  STT_ERROR_RESTARTING,
  STT_ERROR_SLOW,
  STT_ERROR_UNREACHABLE,
  formatSttError,
} from './sttErrors';

const CASES: [unknown, string][] = [
  // 1: nothing to say
  ['', STT_ERROR_GENERIC],
  ['   ', STT_ERROR_GENERIC],
  ['undefined', STT_ERROR_GENERIC],
  [undefined, STT_ERROR_GENERIC],
  [new Error(''), STT_ERROR_GENERIC],
  // 2: quota, before anything else it may be wrapped in
  ['quota_exceeded', STT_ERROR_QUOTA],
  ['Failed to make STT request: quota_exceeded dns error', STT_ERROR_QUOTA],
  // 3: the service cannot be reached, only with one of the three causes
  ['Failed to make STT request: error sending request: dns error', STT_ERROR_UNREACHABLE],
  ['Failed to make STT request: Connection refused', STT_ERROR_UNREACHABLE],
  [new Error('Failed to make STT request: connect error'), STT_ERROR_UNREACHABLE],
  ['Failed to make STT request: Timeout was reached', 'Failed to make STT request: Timeout was reached'],
  ['dns error', 'dns error'],
  // 4, 5, 6
  ['Server error (503): Audio transcription is not configured', STT_ERROR_NOT_CONFIGURED],
  ['no STT provider configured', STT_ERROR_NO_ENGINE],
  ['Speech transcription timed out (240s)', STT_ERROR_SLOW],
  ['Server error (504): transcription timed out', STT_ERROR_SLOW],
  // 7: the service ran out of memory
  ['Server error (503): worker out of memory', STT_ERROR_RESTARTING],
  ['Service Unavailable: Malformed reply', STT_ERROR_RESTARTING],
  ['Got a MALFORMED RESPONSE from whisper', STT_ERROR_RESTARTING],
  ['Memory exhausted, engine unavailable', STT_ERROR_RESTARTING],
  ['Server error (503 Service Unavailable): busy', 'Server error (503 Service Unavailable): busy'],
  ['memory leak', 'memory leak'],
  // 8: the service's own text, digits alone between the parentheses
  ['Server error (404): Not found', 'Not found'],
  ['Server error (500 Internal Server Error): boom', 'Server error (500 Internal Server Error): boom'],
  ['Server error (500): line one\nline two', 'Server error (500): line one\nline two'],
  ['Server error (): x', 'Server error (): x'],
  ['Server error (500): Transcription failed. Please try again.', STT_ERROR_CLOUD_FAILED],
  // 9, 10
  ['Transcription failed. Please try again.', STT_ERROR_CLOUD_FAILED],
  ['  Transcription failed  ', 'Transcription failed'],
  [{ message: 'Failed to decode audio data: bad' }, 'Failed to decode audio data: bad'],
  [42, '42'],
];

describe('formatSttError', () => {
  it.each(CASES)('turns %j into the user message', (error, message) => {
    expect(formatSttError(error)).toBe(message);
  });

  it.each(CASES)('leaves the message made of %j unchanged when applied again', (error) => {
    const once = formatSttError(error);
    expect(formatSttError(once)).toBe(once);
    expect(formatSttError(new Error(once))).toBe(once);
  });
});
