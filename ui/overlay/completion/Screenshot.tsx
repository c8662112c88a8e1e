import { Loader2, Monitor, MousePointer2 } from 'lucide-react';
import type { ScreenshotConfiguration } from '../../settings/screenshot';
import { MAX_FILES, type AttachedFile } from './attachments';
import { OverlayActionButton } from './OverlayActionButton';

export const SCREENSHOT_UNSUPPORTED_TITLE = 'Screenshot will attach locally; your AI provider may not analyze images';

export interface ScreenshotProps {
  screenshotConfiguration: ScreenshotConfiguration;
  attachedFiles: readonly AttachedFile[];
  isLoading: boolean;
  captureScreenshot: () => void | Promise<void>;
  isScreenshotLoading: boolean;
  /** Whether the chosen AI provider takes images. */
  supportsImages: boolean;
}

/** The window capture, or the area selection when screenshots are off. */
export function Screenshot({
  screenshotConfiguration,
  attachedFiles,
  isLoading,
  captureScreenshot,
  isScreenshotLoading,
  supportsImages,
}: ScreenshotProps) {
  const enabled = screenshotConfiguration.enabled;
  const count = attachedFiles.length;
  const kind = enabled ? 'Screenshot' : 'Selection';
  const title = supportsImages
    ? `${kind} mode (${screenshotConfiguration.mode}) — ${count}/${MAX_FILES} files`
    : SCREENSHOT_UNSUPPORTED_TITLE;
  let icon = enabled ? <Monitor /> : <MousePointer2 />;
  if (isScreenshotLoading) icon = <Loader2 className="hv-spinner" />;

  return (
    <OverlayActionButton
      id="overlay-tour-screenshot"
      icon={icon}
      label={enabled ? 'Screenshot' : 'Select area'}
      title={title}
      active={attachedFiles.some((file) => file.type.startsWith('image'))}
      disabled={count >= MAX_FILES || isLoading || isScreenshotLoading}
      onClick={() => void captureScreenshot()}
    />
  );
}
