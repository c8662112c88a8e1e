const HEADER_BYTES = 44;

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

/** The bytes of a 16-bit mono PCM WAV file of `samples` (floats, -1 to 1). */
export function encodeWav(samples: ArrayLike<number>, sampleRate = 16000): ArrayBuffer {
  const dataBytes = samples.length * 2;
  const buffer = new ArrayBuffer(HEADER_BYTES + dataBytes);
  const view = new DataView(buffer);
  writeAscii(view, 0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  writeAscii(view, 8, 'WAVE');
  writeAscii(view, 12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeAscii(view, 36, 'data');
  view.setUint32(40, dataBytes, true);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, Number(samples[i]) || 0));
    // Asymmetric scaling uses the full signed range; truncation is toward zero.
    view.setInt16(HEADER_BYTES + i * 2, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
  }
  return buffer;
}

/** A voice clip as a WAV blob. `kind` is kept for callers; only "wav" is produced. */
export function floatArrayToWav(samples: ArrayLike<number>, sampleRate = 16000, kind = 'wav'): Blob {
  void kind;
  return new Blob([encodeWav(samples, sampleRate)], { type: 'audio/wav' });
}
