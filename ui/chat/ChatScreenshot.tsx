import { Loader2, Monitor, MousePointer2 } from 'lucide-react';
import { Button } from '../kit';
import { MAX_FILES, type AttachedFile } from '../overlay/completion/attachments';
import type { ScreenshotConfiguration } from '../settings/screenshot';
import './chat.css';

export interface ChatScreenshotProps {
  screenshotConfiguration: ScreenshotConfiguration;
  attachedFiles: readonly AttachedFile[];
  isLoading: boolean;
  captureScreenshot: () => void | Promise<void>;
  isScreenshotLoading: boolean;
  disabled?: boolean;
  /** Whether the chosen AI provider takes images. */
  supportsImages: boolean;
}

/** The screenshot (or area selection) of the conversation view. */
export function ChatScreenshot({
  screenshotConfiguration,
  attachedFiles,
  isLoading,
  captureScreenshot,
  isScreenshotLoading,
  disabled = false,
  supportsImages,
}: ChatScreenshotProps) {
  const enabled = screenshotConfiguration.enabled;
  const count = attachedFiles.length;
  const title = supportsImages
    ? `${enabled ? 'Screenshot' : 'Selection'} mode (${screenshotConfiguration.mode}) - ${count}/${MAX_FILES} files`
    : 'Screenshot not supported by current AI provider';
  let icon = enabled ? <Monitor /> : <MousePointer2 />;
  if (isScreenshotLoading) icon = <Loader2 className="hv-spinner" />;

  return (
    <Button
      variant="outline"
      size="icon"
      className="hv-chat-button"
      title={title}
      aria-label={enabled ? 'Screenshot' : 'Select area'}
      disabled={count >= MAX_FILES || isLoading || isScreenshotLoading || disabled}
      onClick={() => void captureScreenshot()}
    >
      {icon}
    </Button>
  );
}
