export { ListenActionButton, type ListenActionButtonProps } from './ActionButton';
export {
  CandidateSpeechToggle,
  lastSentPreview,
  QuickActions,
  RagSourceIndicator,
  type CandidateSpeechToggleProps,
  type QuickActionsProps,
} from './extras';
export {
  DEFAULT_LISTEN_PANEL_ENVIRONMENT,
  ListenOverlayHeaderStatus,
  ListenOverlayPanel,
  ResultsSection,
  SCREEN_CAPTURE_TIMEOUT_MESSAGE,
  SCREEN_CAPTURE_TIMEOUT_MS,
  screenshotLabel,
  SystemAudio,
  type ListenOverlayHeaderStatusProps,
  type ListenPanelEnvironment,
  type ListenPanelProps,
  type ResultsSectionProps,
} from './ListenPanel';
export { PermissionFlow, type PermissionFlowProps, type PermissionFlowState } from './PermissionFlow';
export { ModeSwitcher, RecordingPanel, StatusIndicator, TranscriptSkeleton, WIDTHS } from './pieces';
export * from './presets';
export { SettingsPanel, Warning, type SettingsPanelProps } from './SettingsPanel';
export { ListenVisualizer, type ListenVisualizerProps } from './Visualizer';
