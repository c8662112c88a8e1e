import { Loader2, Send, Square } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '../kit';
import { openMicrophoneStream, pickRecorderMimeType, recordingToWav } from '../interview/microphone';
import { fetchSTT } from '../interview/transcription';
import type { MicrophoneChoice } from '../overlay/completion/AutoSpeechVAD';
import type { ProviderSelection } from '../settings/providers';
import { AudioVisualizer } from './AudioVisualizer';
import './chat.css';

/** Longest dictation; the recording is sent when it is reached. */
export const MAX_DURATION = 180_000;
/** The recorder hands over a chunk this often, and the clock moves as often. */
const CHUNK_MS = 100;
const TICK_MS = 100;

/** "m:ss" of whole seconds, rounded down. */
export function formatDuration(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/**
 * WebM where the webview records it, else Ogg; where it records neither (a
 * WebKitGTK whose GStreamer is older than 1.24.9), the candidate's
 * microphone's choice, so that recording still works.
 */
export function pickDictationMimeType(): string {
  if (typeof MediaRecorder === 'undefined' || typeof MediaRecorder.isTypeSupported !== 'function') return '';
  for (const type of ['audio/webm', 'audio/ogg']) {
    if (MediaRecorder.isTypeSupported(type)) return type;
  }
  return pickRecorderMimeType();
}

/** Stops the recorder and waits for its last chunk. */
function stopRecorder(recorder: MediaRecorder): Promise<void> {
  return new Promise((resolve) => {
    if (recorder.state === 'inactive') {
      resolve();
      return;
    }
    recorder.addEventListener('stop', () => resolve(), { once: true });
    recorder.stop();
  });
}

export interface AudioRecorderProps {
  /** Called with the transcript of a sent recording. */
  onTranscriptionComplete: (text: string) => void;
  /** Called when the recording is stopped, fails, or cannot be transcribed. */
  onCancel: () => void;
  selectedSttProvider: ProviderSelection | null | undefined;
  /** The chosen microphone (the application's selected input device). */
  microphone: MicrophoneChoice;
}

/**
 * Dictation: records the microphone from mount, shows its level and the
 * time, and on "send" (or after three minutes) transcribes the recording.
 */
export function AudioRecorder(props: AudioRecorderProps) {
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [sending, setSending] = useState(false);
  const [elapsed, setElapsed] = useState(0);

  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });

  const recorderRef = useRef<MediaRecorder | null>(null);
  const streamRef = useRef<MediaStream | null>(null);
  const chunksRef = useRef<Blob[]>([]);
  const timersRef = useRef<{ ticker?: ReturnType<typeof setInterval>; limit?: ReturnType<typeof setTimeout> }>({});
  const sendingRef = useRef(false);

  /** Stops the recorder, the timers and every track of the stream. */
  const release = useCallback(() => {
    clearInterval(timersRef.current.ticker);
    clearTimeout(timersRef.current.limit);
    timersRef.current = {};
    const recorder = recorderRef.current;
    recorderRef.current = null;
    if (recorder !== null && recorder.state !== 'inactive') {
      try {
        recorder.stop();
      } catch {
        // A recorder that failed has stopped by itself.
      }
    }
    streamRef.current?.getTracks().forEach((track) => track.stop());
    streamRef.current = null;
  }, []);

  const send = useCallback(async () => {
    const recorder = recorderRef.current;
    if (recorder === null || sendingRef.current) return;
    sendingRef.current = true;
    setSending(true);
    const type = recorder.mimeType;
    // The recorder's last chunk comes with its stop: WebKitGTK's recorder
    // hands over a second of audio at a time, which would otherwise be lost
    // from the end of what the user said.
    await stopRecorder(recorder);
    const chunks = [...chunksRef.current];
    release();
    const { onTranscriptionComplete, onCancel, selectedSttProvider } = latest.current;
    try {
      const audio = await recordingToWav(new Blob(chunks, { type }));
      const text = await fetchSTT({ selectedProvider: selectedSttProvider, audio });
      onTranscriptionComplete(text);
    } catch (error) {
      console.error('Transcription failed:', error);
      onCancel();
    }
  }, [release]);

  useEffect(() => {
    let cancelled = false;
    const start = async () => {
      const { id, name } = latest.current.microphone;
      const opened = await openMicrophoneStream(id, name);
      if (cancelled) {
        opened.getTracks().forEach((track) => track.stop());
        return;
      }
      streamRef.current = opened;
      setStream(opened);
      const mimeType = pickDictationMimeType();
      const recorder = mimeType ? new MediaRecorder(opened, { mimeType }) : new MediaRecorder(opened);
      recorder.addEventListener('dataavailable', (event: BlobEvent) => {
        if (event.data && event.data.size > 0) chunksRef.current.push(event.data);
      });
      recorderRef.current = recorder;
      recorder.start(CHUNK_MS);
      const startedAt = Date.now();
      timersRef.current.ticker = setInterval(() => setElapsed(Date.now() - startedAt), TICK_MS);
      timersRef.current.limit = setTimeout(() => {
        if (recorderRef.current?.state === 'recording') void send();
      }, MAX_DURATION);
    };
    start().catch((error: unknown) => {
      if (cancelled) return;
      console.error('Failed to start recording:', error);
      release();
      latest.current.onCancel();
    });
    return () => {
      cancelled = true;
      release();
    };
  }, [release, send]);

  const stop = () => {
    release();
    latest.current.onCancel();
  };

  return (
    <div className="hv-chat-recorder" data-slot="audio-recorder">
      <div className="hv-chat-recorder__strip">
        {stream !== null ? (
          <AudioVisualizer stream={stream} isRecording={!sending} variant="bars" />
        ) : (
          <span className="hv-chat-recorder__placeholder">Initializing...</span>
        )}
      </div>
      <div className="hv-chat-recorder__controls">
        <span className="hv-chat-recorder__dot" aria-hidden="true" />
        <span className="hv-chat-recorder__time">
          {formatDuration(elapsed)} / {formatDuration(MAX_DURATION)}
        </span>
        <span className="hv-chat-recorder__spacer" />
        <Button
          variant="outline"
          size="icon"
          title="Stop recording"
          aria-label="Stop recording"
          disabled={sending}
          onClick={stop}
        >
          <Square />
        </Button>
        <Button
          size="icon"
          title={sending ? 'Sending...' : 'Send to AI'}
          aria-label={sending ? 'Sending...' : 'Send to AI'}
          disabled={sending}
          onClick={() => void send()}
        >
          {sending ? <Loader2 className="hv-spinner" /> : <Send />}
        </Button>
      </div>
    </div>
  );
}
