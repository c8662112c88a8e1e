export { AudioRecorder, formatDuration, MAX_DURATION, type AudioRecorderProps } from './AudioRecorder';
export { AudioVisualizer, type AudioVisualizerProps } from './AudioVisualizer';
export { ChatAudio, type ChatAudioProps } from './ChatAudio';
export { ChatFiles, type ChatFilesProps } from './ChatFiles';
export { ChatScreenshot, type ChatScreenshotProps } from './ChatScreenshot';
export { DeleteConfirmationDialog, type DeleteConfirmationDialogProps } from './DeleteConfirmationDialog';
export { AUDIO_CONFIG, computeRms, createSpectrumGradient, lowPassTimeDomain, SPECTRUM_STOPS } from './visualizer';
