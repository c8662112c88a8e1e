export { useOverlayChrome, type OverlayChrome } from './chrome';
export { overlayExpansion, overlayPieces, type OverlayExpansion, type OverlayPieces } from './conditions';
export { Input, MessageHistory, type InputProps, type MessageHistoryProps } from './Input';
export { APP_ERROR_RESET_KEY, OverlayApp, type OverlayAppEnvironment, type OverlayAppProps } from './OverlayApp';
export { CORNER_CLASS, CORNERS, OverlayPanel, OverlayResizeHandles, type OverlayPanelProps } from './OverlayPanel';
export { onOverlayRendered, renderedOverlay, type RenderedOverlay } from './rendered';
export { useOverlayApp, type OverlayApp as OverlayAppHook } from './useOverlayApp';
export { OVERLAY_CUSTOMIZATION_CHANGED, useOverlayWindowSizing } from './useOverlayWindowSizing';
