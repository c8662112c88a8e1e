import { cn } from '../../kit';

export interface ListenVisualizerProps {
  isRecording: boolean;
  /** 0 to 1: how lively the display is. */
  activityLevel: number;
  isSpeaking: boolean;
  variant?: 'spectrum';
  thin?: boolean;
}

/**
 * Stand-in for the shared audio visualiser until it lands: a level strip
 * that takes the same inputs, so the panel can swap it for the real one.
 */
export function ListenVisualizerPlaceholder({
  isRecording,
  activityLevel,
  isSpeaking,
  variant = 'spectrum',
  thin = false,
}: ListenVisualizerProps) {
  const level = isRecording ? Math.max(0, Math.min(1, activityLevel)) : 0;
  return (
    <div
      className={cn('hv-overlay-visualizer', `hv-overlay-visualizer--${variant}`, thin && 'hv-overlay-visualizer--thin')}
      data-testid="listen-visualizer"
      data-level={level}
      data-speaking={isSpeaking ? 'true' : 'false'}
      aria-hidden="true"
    >
      <span className="hv-overlay-visualizer__level" style={{ width: `${level * 100}%` }} />
    </div>
  );
}
