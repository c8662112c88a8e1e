import { AudioVisualizer } from '../../chat';

export interface ListenVisualizerProps {
  isRecording: boolean;
  /** 0 to 1: how lively the display is. */
  activityLevel: number;
  isSpeaking: boolean;
}

/** The thin spectrum strip at the top of the listen panel. */
export function ListenVisualizer({ isRecording, activityLevel, isSpeaking }: ListenVisualizerProps) {
  return (
    <div
      className="hv-listen-visualizer"
      data-testid="listen-visualizer"
      data-level={activityLevel}
      data-speaking={isSpeaking ? 'true' : 'false'}
    >
      <AudioVisualizer
        variant="spectrum"
        className="hv-overlay-visualizer hv-overlay-visualizer--spectrum hv-overlay-visualizer--thin"
        isRecording={isRecording}
        activity={activityLevel}
        isSpeaking={isSpeaking}
      />
    </div>
  );
}
