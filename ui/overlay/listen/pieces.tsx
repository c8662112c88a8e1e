import { AlertCircle, AudioLines, AudioWaveform, Brain, ChevronDown, Mic } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button, cn, HalvoreListenIcon } from '../../kit';

export interface StatusIndicatorProps {
  setupRequired: boolean;
  error: string;
  isProcessing: boolean;
  isAIProcessing: boolean;
  capturing: boolean;
  variant?: 'chip';
}

/** What interview mode is doing now, as one chip. */
export function StatusIndicator({
  setupRequired,
  error,
  isProcessing,
  isAIProcessing,
  capturing,
  variant = 'chip',
}: StatusIndicatorProps) {
  if (!capturing && !error && !isProcessing && !isAIProcessing) return null;
  const chip = (kind: string, icon: ReactNode, text: string) => (
    <span
      className={cn('hv-overlay-chip', variant === 'chip' && 'hv-overlay-chip--header', `hv-overlay-chip--${kind}`)}
      role="status"
    >
      {icon}
      <span className="hv-overlay-chip__label">{text}</span>
    </span>
  );
  if (error && !setupRequired) return chip('error', <AlertCircle aria-hidden="true" />, error);
  if (isAIProcessing) return chip('signal', <Brain aria-hidden="true" />, 'Thinking…');
  if (isProcessing) return chip('signal', <AudioLines aria-hidden="true" />, 'Transcribing…');
  if (capturing) return chip('live', <HalvoreListenIcon className="hv-listen-status__pulse" />, 'Listening');
  return null;
}

export const WIDTHS: readonly string[] = Object.freeze(['72%', '84%', '60%']);

/** Placeholder lines while text is awaited. */
export function TranscriptSkeleton({ lines = 3 }: { lines?: number }) {
  return (
    <div className="hv-overlay-skeleton" aria-hidden="true" data-testid="transcript-skeleton">
      {Array.from({ length: lines }, (_, i) => (
        <div key={i} className="hv-overlay-skeleton__line" style={{ width: WIDTHS[i % WIDTHS.length] }} />
      ))}
    </div>
  );
}

export interface ModeSwitcherProps {
  isVadMode: boolean;
  onModeChange: (vadMode: boolean) => void;
  disabled?: boolean;
}

/** Automatic (voice activity) or manual recording. */
export function ModeSwitcher({ isVadMode, onModeChange, disabled = false }: ModeSwitcherProps) {
  return (
    <div
      className={cn('hv-overlay-mode-switch', disabled && 'hv-overlay-mode-switch--disabled')}
      role="group"
      aria-label="Recording mode"
      aria-disabled={disabled || undefined}
    >
      <button
        type="button"
        className={cn('hv-overlay-mode-switch__btn', isVadMode && 'hv-overlay-mode-switch__btn--active')}
        title="Auto-detect interviewer speech"
        aria-pressed={isVadMode}
        disabled={disabled}
        onClick={() => onModeChange(true)}
      >
        <AudioWaveform aria-hidden="true" />
        Auto
      </button>
      <button
        type="button"
        className={cn(
          'hv-overlay-mode-switch__btn',
          !isVadMode && 'hv-overlay-mode-switch__btn--active hv-overlay-mode-switch__btn--manual',
        )}
        title="Manual push-to-record"
        aria-pressed={!isVadMode}
        disabled={disabled}
        onClick={() => onModeChange(false)}
      >
        <Mic aria-hidden="true" />
        Manual
      </button>
    </div>
  );
}

export interface RecordingPanelProps {
  isVadMode: boolean;
  isRecording: boolean;
  isProcessing: boolean;
  isAIProcessing: boolean;
  recordingProgress: number;
  maxDuration: number;
  onStartRecording: () => void;
  onStopAndSend: () => void;
  onIgnore: () => void;
}

/** The fill of the recording bar, in per cent; never past full. */
export function recordingPercent(progress: number, maxDuration: number): number {
  if (!(maxDuration > 0)) return 100;
  return Math.min(100, (progress / maxDuration) * 100);
}

/** Manual mode: record a question, then send or discard it. */
export function RecordingPanel({
  isVadMode,
  isRecording,
  isProcessing,
  isAIProcessing,
  recordingProgress,
  maxDuration,
  onStartRecording,
  onStopAndSend,
  onIgnore,
}: RecordingPanelProps) {
  if (isVadMode) return null;
  if (isProcessing || isAIProcessing) {
    return (
      <div className="hv-overlay-manual hv-overlay-manual--status">
        <span className="hv-overlay-manual__status" role="status">
          {isProcessing ? 'Transcribing…' : 'Thinking…'}
        </span>
      </div>
    );
  }
  return (
    <div className="hv-overlay-manual" data-recording={isRecording ? 'true' : 'false'}>
      <div className="hv-overlay-manual__hero">
        <span className={cn('hv-overlay-manual__mic', isRecording && 'hv-overlay-manual__mic--active')} aria-hidden="true">
          <Mic />
        </span>
        <div>
          <div className="hv-overlay-manual__title">{isRecording ? 'Recording…' : 'Hold to record'}</div>
          <div className="hv-overlay-manual__hint">
            {isRecording
              ? 'Release Space to send, or tap Stop'
              : 'Hold Spacebar to capture the interviewer, release to send'}
          </div>
        </div>
      </div>
      {isRecording && (
        <div className="hv-overlay-manual__progress">
          <div className="hv-overlay-manual__progress-track">
            <div
              className="hv-overlay-manual__progress-fill"
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={recordingPercent(recordingProgress, maxDuration)}
              style={{ width: `${recordingPercent(recordingProgress, maxDuration)}%` }}
            />
          </div>
          <div className="hv-overlay-manual__progress-meta">
            <span>
              <span className="hv-overlay-manual__dot" aria-hidden="true" />
              {recordingProgress}s
            </span>
            <span>{maxDuration}s max</span>
          </div>
        </div>
      )}
      <div className="hv-overlay-manual__actions">
        {isRecording ? (
          <>
            <Button variant="outline" size="sm" onClick={onIgnore}>
              Discard
            </Button>
            <Button variant="destructive" size="sm" onClick={onStopAndSend}>
              Stop &amp; Send
            </Button>
          </>
        ) : (
          <Button size="sm" onClick={onStartRecording}>
            Tap to record
          </Button>
        )}
      </div>
      <div className="hv-overlay-manual__shortcuts">
        {isRecording ? (
          <>
            <kbd className="hv-overlay-kbd">Space</kbd> release to send · <kbd className="hv-overlay-kbd">Esc</kbd> discard
          </>
        ) : (
          <>
            <kbd className="hv-overlay-kbd">Space</kbd> hold to record
          </>
        )}
      </div>
    </div>
  );
}

/** The chevron of a section that opens and closes: it turns over while the section is open. */
export function DisclosureChevron({ open }: { open: boolean }) {
  return (
    <ChevronDown
      className={cn('hv-overlay-section__chevron', open && 'hv-overlay-section__chevron--open')}
      aria-hidden="true"
    />
  );
}
