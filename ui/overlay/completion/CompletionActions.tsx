import { openDashboard } from '../../bridge';
import { HalvoreDashboardIcon } from '../../kit';
import { APP_NAME } from '../../kit/brand';
import type { OverlayControlId } from '../../settings/overlayCustomization';
import { Files } from './Files';
import { OverlayActionButton } from './OverlayActionButton';
import { Screenshot } from './Screenshot';
import type { Completion } from './types';

export type CompletionActionsCompletion = Pick<
  Completion,
  | 'screenshotConfiguration'
  | 'attachedFiles'
  | 'isLoading'
  | 'captureScreenshot'
  | 'isScreenshotLoading'
  | 'handleFileSelect'
  | 'isFilesPopoverOpen'
  | 'setIsFilesPopoverOpen'
>;

export interface CompletionActionsProps {
  completion: CompletionActionsCompletion;
  /** Whether an overlay control is shown (the overlay customisation). */
  isControlEnabled: (id: OverlayControlId) => boolean;
  supportsImages: boolean;
}

export function openDashboardWindow(): void {
  openDashboard({ path: '/dashboard' }).catch((error: unknown) => console.error('Failed to open dashboard:', error));
}

/** The typed-question actions of the toolbar row: screenshot, attach, dashboard. */
export function CompletionActions({ completion, isControlEnabled, supportsImages }: CompletionActionsProps) {
  const screenshot = isControlEnabled('completionScreenshot');
  const files = isControlEnabled('completionFiles');
  const dashboard = isControlEnabled('dashboard');
  if (!screenshot && !files && !dashboard) return null;

  return (
    <div className="hv-completion-actions" data-slot="overlay-completion-actions">
      {screenshot && (
        <Screenshot
          screenshotConfiguration={completion.screenshotConfiguration}
          attachedFiles={completion.attachedFiles}
          isLoading={completion.isLoading}
          captureScreenshot={completion.captureScreenshot}
          isScreenshotLoading={completion.isScreenshotLoading}
          supportsImages={supportsImages}
        />
      )}
      {files && (
        <Files
          attachedFiles={completion.attachedFiles}
          handleFileSelect={completion.handleFileSelect}
          isLoading={completion.isLoading}
          isFilesPopoverOpen={completion.isFilesPopoverOpen}
          setIsFilesPopoverOpen={completion.setIsFilesPopoverOpen}
          supportsImages={supportsImages}
        />
      )}
      {dashboard && (
        <OverlayActionButton
          id="overlay-tour-dashboard"
          icon={<HalvoreDashboardIcon />}
          label="Dashboard"
          title={`Open ${APP_NAME} dashboard`}
          onClick={openDashboardWindow}
        />
      )}
    </div>
  );
}
