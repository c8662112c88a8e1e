/**
 * The overlay window's view: the bar with the product mark, the status area,
 * the question field and the action buttons, and the panels that open under
 * it. It keeps the window's size in step with what is open.
 */
import { useEffect, useMemo, useRef } from 'react';
import type { SystemAudioEnvironment } from '../../interview/useSystemAudio';
import { CustomCursor, DragButton, ErrorLayout } from '../../kit';
import { StealthDisabledBannerTimed, StealthOffInterviewConfirm } from '../../permissions';
import type { CustomizableState } from '../../settings/customizable';
import type { OverlayCustomization, OverlayDimensions } from '../../settings/overlayCustomization';
import { getPlatform } from '../../settings/platform';
import type { ProviderSelection } from '../../settings/providers';
import type { ScreenshotConfiguration } from '../../settings/screenshot';
import { useOverlayTour } from '../../tours';
import { Updater } from '../../updater';
import {
  CompletionActions,
  CompletionOverlayHeaderStatus,
  CompletionResponsePanel,
  FilesPanel,
  MessageHistoryPanel,
} from '../completion';
import { ListenOverlayHeaderStatus, ListenOverlayPanel, SystemAudio, type ListenPanelEnvironment } from '../listen';
import { useCompletion, type Completion } from '../useCompletion';
import { useOverlayChrome } from './chrome';
import { overlayExpansion, overlayPieces } from './conditions';
import { Input } from './Input';
import { OverlayErrorBoundary } from './OverlayErrorBoundary';
import { OverlayPanel } from './OverlayPanel';
import { publishRendered } from './rendered';
import { useOverlayApp } from './useOverlayApp';
import { useOverlayWindowSizing } from './useOverlayWindowSizing';
import './overlayApp.css';

/** What the overlay takes from the window's application context and theme. */
export interface OverlayAppEnvironment {
  overlayCustomization: OverlayCustomization;
  setOverlayDimensions: (dimensions: Partial<OverlayDimensions>) => void;
  customizable: CustomizableState;
  systemPrompt: string;
  screenshotConfiguration: ScreenshotConfiguration;
  setScreenshotConfiguration: (configuration: ScreenshotConfiguration) => void;
  selectedSttProvider: ProviderSelection;
  allSttProviders: SystemAudioEnvironment['allSttProviders'];
  selectedAudioDevices: SystemAudioEnvironment['selectedAudioDevices'];
  stealthModeEnabled: boolean;
  setStealthModeEnabled: (enabled: boolean) => Promise<void>;
  supportsImages: boolean;
  halvoreApiEnabled: boolean;
  transparency: number;
  onSetTransparency: (value: number) => void;
}

export interface OverlayAppProps {
  environment: OverlayAppEnvironment;
}

export const APP_ERROR_RESET_KEY = 'app-error';

export function OverlayApp({ environment }: OverlayAppProps) {
  return (
    <OverlayErrorBoundary
      resetKey={APP_ERROR_RESET_KEY}
      onReset={() => console.log('Reset')}
      fallback={<ErrorLayout isCompact />}
    >
      <OverlayBar environment={environment} />
    </OverlayErrorBoundary>
  );
}

function OverlayBar({ environment: env }: { environment: OverlayAppEnvironment }) {
  const { selectedSttProvider, allSttProviders, systemPrompt, selectedAudioDevices } = env;
  const { stealthModeEnabled, setStealthModeEnabled, screenshotConfiguration, setScreenshotConfiguration } = env;
  const interviewEnvironment = useMemo<SystemAudioEnvironment>(
    () => ({
      selectedSttProvider,
      allSttProviders,
      systemPrompt,
      selectedAudioDevices,
      stealthModeEnabled,
      setStealthModeEnabled,
    }),
    [selectedSttProvider, allSttProviders, systemPrompt, selectedAudioDevices, stealthModeEnabled, setStealthModeEnabled],
  );
  const { isHidden, systemAudio: s } = useOverlayApp(interviewEnvironment);
  const tourRunning = useOverlayTour();
  const completionSettings = useMemo(
    () => ({ systemPrompt, screenshotConfiguration, setScreenshotConfiguration }),
    [systemPrompt, screenshotConfiguration, setScreenshotConfiguration],
  );
  const c = useCompletion(completionSettings);
  const { isControlEnabled } = useOverlayChrome(env.overlayCustomization);
  const { dimensions, iconSize } = env.overlayCustomization;
  const frameRef = useRef<HTMLDivElement | null>(null);

  const interview = s;
  const question = { ...c, attachedFileCount: c.attachedFiles.length };
  const { completionOpen, wantsExpanded, barExpanded } = overlayExpansion(interview, question);
  const show = overlayPieces(interview, question, isControlEnabled, stealthModeEnabled);

  useOverlayWindowSizing({
    frameRef,
    dimensions,
    capturing: s.capturing,
    isPopoverOpen: s.isPopoverOpen,
    listenPanelExpanded: s.listenPanelExpanded,
    // The guided tour's popovers need the expanded window.
    completionOpen: completionOpen || tourRunning,
    wantsExpanded: wantsExpanded || tourRunning,
    isHidden,
  });

  useEffect(() => publishRendered(s, c), [s, c]);

  const listenEnvironment = useMemo<ListenPanelEnvironment>(
    () => ({
      supportsImages: env.supportsImages,
      isControlEnabled,
      expandedHeight: dimensions.expandedHeight,
      transparency: env.transparency,
      onSetTransparency: env.onSetTransparency,
    }),
    [env.supportsImages, isControlEnabled, dimensions.expandedHeight, env.transparency, env.onSetTransparency],
  );

  const drawnPointer = env.customizable.cursor.type === 'invisible' && getPlatform() !== 'linux';

  const topNotice =
    show.topNotice === 'stealth-confirm' ? (
      <StealthOffInterviewConfirm
        open
        onContinueWithoutStealth={() => void s.continueInterviewWithoutStealth()}
        onEnableStealthAndContinue={() => void s.startInterviewWithStealth()}
        onDismiss={s.dismissStealthOffConfirm}
      />
    ) : show.topNotice === 'stealth-banner' ? (
      <StealthDisabledBannerTimed enabled />
    ) : null;

  return (
    <div
      className="hv-overlay-shell hv-overlay-app"
      data-overlay-icon-size={iconSize}
      data-hidden={isHidden ? 'true' : undefined}
      aria-hidden={isHidden || undefined}
    >
      {drawnPointer && <CustomCursor />}
      <OverlayPanel
        ref={frameRef}
        expanded={barExpanded}
        onResizeComplete={env.setOverlayDimensions}
        topNotice={topNotice}
        headerStatus={
          <>
            {show.listenStatus && (
              <ListenOverlayHeaderStatus
                setupRequired={s.setupRequired}
                error={s.error}
                isProcessing={s.isProcessing}
                isAIProcessing={s.isAIProcessing}
                capturing={s.capturing}
                listenPanelExpanded={s.listenPanelExpanded}
                onExpandListenPanel={s.expandListenPanel}
                onStop={s.capturing ? () => void s.stopCapture() : undefined}
                isControlEnabled={isControlEnabled}
              />
            )}
            {show.expandAnswer && <CompletionOverlayHeaderStatus onExpand={c.expandCompletionPanel} />}
          </>
        }
        headerInput={
          show.questionField ? (
            <Input
              completion={c}
              isHidden={isHidden}
              micEnabled={isControlEnabled('completionMic')}
              halvoreApiEnabled={env.halvoreApiEnabled}
              selectedSttProvider={selectedSttProvider}
              microphone={selectedAudioDevices.input}
            />
          ) : undefined
        }
        chrome={
          show.updateButton || show.dragButton ? (
            <>
              {show.updateButton && <Updater />}
              {show.dragButton && <DragButton />}
            </>
          ) : undefined
        }
      >
        <div className="hv-overlay__toolbar-row">
          {show.interviewButton && <SystemAudio systemAudio={s} />}
          {show.completionActions && (
            <CompletionActions completion={c} isControlEnabled={isControlEnabled} supportsImages={env.supportsImages} />
          )}
        </div>
        {show.historyPanel && (
          <MessageHistoryPanel
            conversationHistory={c.conversationHistory}
            onStartNewConversation={c.startNewConversation}
            setMessageHistoryOpen={c.setMessageHistoryOpen}
            expandedHeight={dimensions.expandedHeight}
          />
        )}
        {show.answerPanel && <AnswerPanel completion={c} expandedHeight={dimensions.expandedHeight} />}
        {show.filesPanel && (
          <FilesPanel
            attachedFiles={c.attachedFiles}
            removeFile={c.removeFile}
            onRemoveAllFiles={c.onRemoveAllFiles}
            isLoading={c.isLoading}
            setIsFilesPopoverOpen={c.setIsFilesPopoverOpen}
            handleFileSelect={c.handleFileSelect}
            expandedHeight={dimensions.expandedHeight}
          />
        )}
        {show.listenPanel && <ListenOverlayPanel systemAudio={s} environment={listenEnvironment} />}
      </OverlayPanel>
    </div>
  );
}

function AnswerPanel({ completion: c, expandedHeight }: { completion: Completion; expandedHeight: number }) {
  return (
    <CompletionResponsePanel
      isLoading={c.isLoading}
      reset={c.reset}
      keepEngaged={c.keepEngaged}
      setKeepEngaged={c.setKeepEngaged}
      cancel={c.cancel}
      startNewConversation={c.startNewConversation}
      error={c.error}
      response={c.response}
      conversationHistory={c.conversationHistory}
      scrollAreaRef={c.scrollAreaRef}
      inputRef={c.inputRef}
      screenPermissionBlocked={c.screenPermissionBlocked}
      handleOpenScreenSettings={c.handleOpenScreenSettings}
      screenPermissionSettingsLabel={c.screenPermissionSettingsLabel}
      onCollapse={c.collapseCompletionPanel}
      expandedHeight={expandedHeight}
    />
  );
}
