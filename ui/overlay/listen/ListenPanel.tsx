import {
  AlertCircle,
  Bot,
  Camera,
  ChevronsDownUp,
  ChevronsUpDown,
  Headphones,
  Loader2,
  Plus,
  Sparkles,
  Square,
  X,
} from 'lucide-react';
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { captureActiveWindowToBase64 } from '../../bridge';
import { SCREEN_CAPTURE_TIMEOUT_MESSAGE, SCREEN_CAPTURE_TIMEOUT_MS, withTimeout } from '../../chat/capture';
import type { SystemAudio } from '../../interview/useSystemAudio';
import { cn, CopyButton, HalvoreListenIcon, Markdown, Switch } from '../../kit';
import {
  ensureScreenRecordingAccess,
  SCREEN_RECORDING_PERMISSION_MESSAGE,
  StealthOffInterviewConfirm,
} from '../../permissions';
import type { Conversation } from '../../stores/conversations';
import { OVERLAY_SLOTS } from '../sizing';
import { ListenActionButton } from './ActionButton';
import { CandidateSpeechToggle, QuickActions, RagSourceIndicator, type CandidateSpeechToggleProps } from './extras';
import { PermissionFlow } from './PermissionFlow';
import { ModeSwitcher, RecordingPanel, StatusIndicator, TranscriptSkeleton } from './pieces';
import { describeInvokeError, shortcutModifier } from './presets';
import { SettingsPanel, Warning } from './SettingsPanel';
import { ListenVisualizer } from './Visualizer';
import './listen.css';

/** What the overlay window gives the panel besides interview mode's own state. */
export interface ListenPanelEnvironment {
  /** Whether the selected model accepts images. */
  supportsImages: boolean;
  /** Whether an overlay control is shown. */
  isControlEnabled: (id: string) => boolean;
  /** The panel's height when open, in pixels. */
  expandedHeight: number;
  transparency: number;
  onSetTransparency: (value: number) => void;
}

export const DEFAULT_LISTEN_PANEL_ENVIRONMENT: ListenPanelEnvironment = Object.freeze({
  supportsImages: true,
  isControlEnabled: () => true,
  expandedHeight: 600,
  transparency: 20,
  onSetTransparency: () => undefined,
});

export interface ListenPanelProps {
  systemAudio: SystemAudio;
  environment?: ListenPanelEnvironment;
}

export { SCREEN_CAPTURE_TIMEOUT_MESSAGE, SCREEN_CAPTURE_TIMEOUT_MS };

/** The label of a captured window: "App: Title", or the app alone when the title is blank. */
export function screenshotLabel(appName: string, title: string): string {
  return title.trim() ? `${appName}: ${title}` : appName;
}

/** The interview-mode button on the overlay bar. */
export function SystemAudio({ systemAudio }: { systemAudio: SystemAudio }) {
  const { setupRequired, capturing, error, isPopoverOpen, stopCapture, requestStartCapture } = systemAudio;
  const view = setupRequired
    ? {
        icon: <AlertCircle className="hv-overlay-action__icon--setup" aria-hidden="true" />,
        label: 'Setup',
        tooltip: 'Setup required - Click for instructions',
      }
    : capturing
      ? { icon: <Square fill="currentColor" aria-hidden="true" />, label: 'Stop', tooltip: 'Stop interview mode' }
      : error
        ? {
            icon: <AlertCircle className="hv-overlay-action__icon--error" aria-hidden="true" />,
            label: 'Error',
            tooltip: `Error: ${error}`,
          }
        : {
            icon: <HalvoreListenIcon />,
            label: 'Interview mode',
            tooltip: 'Listens to the interviewer and suggests answers automatically',
          };
  const errorShown = error !== '' && !setupRequired;
  return (
    <ListenActionButton
      {...view}
      onClick={() => void (capturing ? stopCapture() : requestStartCapture())}
      danger={errorShown}
      active={isPopoverOpen && !capturing}
      iconOnly={capturing || isPopoverOpen || error !== ''}
      collapsed={capturing}
    />
  );
}

export interface ListenOverlayHeaderStatusProps {
  setupRequired: boolean;
  error: string;
  isProcessing: boolean;
  isAIProcessing: boolean;
  capturing: boolean;
  listenPanelExpanded?: boolean;
  onExpandListenPanel?: () => void;
  onStop?: () => void;
  isControlEnabled?: (id: string) => boolean;
}

/** Interview mode's controls and status in the bar's header. */
export function ListenOverlayHeaderStatus({
  setupRequired,
  error,
  isProcessing,
  isAIProcessing,
  capturing,
  listenPanelExpanded = true,
  onExpandListenPanel,
  onStop,
  isControlEnabled = () => true,
}: ListenOverlayHeaderStatusProps) {
  const live = capturing && !setupRequired;
  const showExpand = live && !listenPanelExpanded && onExpandListenPanel !== undefined;
  const showStop = live && onStop !== undefined;
  const showError = error !== '' && !setupRequired;
  const showStatus = live && isControlEnabled('statusIndicator');
  if (!showExpand && !showStop && !showError && !showStatus) return null;
  return (
    <div className="hv-listen-header-status">
      {showExpand && (
        <ListenActionButton
          icon={<ChevronsUpDown aria-hidden="true" />}
          label="Expand"
          tooltip="Expand interview panel"
          iconOnly
          onClick={onExpandListenPanel}
        />
      )}
      {showStop && (
        <ListenActionButton
          icon={<Square fill="currentColor" aria-hidden="true" />}
          label="Stop"
          tooltip="Stop interview mode"
          stop
          onClick={onStop}
        />
      )}
      {showError && (
        <span className="hv-overlay-chip hv-overlay-chip--header hv-overlay-chip--error" title={error} role="alert">
          <AlertCircle aria-hidden="true" />
          <span className="hv-overlay-chip__label">{error}</span>
        </span>
      )}
      {showStatus && (
        <StatusIndicator
          setupRequired={setupRequired}
          error=""
          isProcessing={isProcessing}
          isAIProcessing={isAIProcessing}
          capturing={capturing}
          variant="chip"
        />
      )}
    </div>
  );
}

export interface ResultsSectionProps {
  lastTranscription: string;
  lastAIResponse: string;
  isProcessing: boolean;
  isAIProcessing: boolean;
  isInterviewerSpeaking?: boolean;
  conversation: Conversation;
  conversationMode: boolean;
  setConversationMode: (on: boolean) => void;
}

/** The last question, its answer, and in conversation mode the exchanges before them. */
export function ResultsSection({
  lastTranscription,
  lastAIResponse,
  isProcessing,
  isAIProcessing,
  isInterviewerSpeaking = false,
  conversation,
  conversationMode,
  setConversationMode,
}: ResultsSectionProps) {
  const answerPresent = lastAIResponse !== '' || isAIProcessing;
  if (!answerPresent && lastTranscription === '' && !isProcessing) return null;
  const mod = shortcutModifier();

  const interviewer = isProcessing ? (
    <div className="hv-overlay__system" data-testid="interviewer-block">
      <span className="hv-overlay__system-label">
        <Headphones aria-hidden="true" />
        Interviewer
      </span>
      <TranscriptSkeleton lines={2} />
    </div>
  ) : lastTranscription !== '' ? (
    <div className="hv-overlay__system" data-testid="interviewer-block">
      <span className="hv-overlay__system-label">
        <Headphones aria-hidden="true" />
        Interviewer
        {isInterviewerSpeaking && <span className="hv-overlay__live">Live</span>}
      </span>
      <p className={cn('hv-overlay__system-text', isInterviewerSpeaking && 'hv-overlay__system-text--live')}>
        {lastTranscription}
      </p>
    </div>
  ) : null;

  const answer = answerPresent ? (
    <div className="hv-overlay__answer" data-testid="answer-block">
      {conversationMode && (
        <span className="hv-overlay__mode">
          <Bot aria-hidden="true" />
          AI
        </span>
      )}
      {isAIProcessing && lastAIResponse === '' ? (
        <TranscriptSkeleton lines={3} />
      ) : (
        <Markdown isStreaming={isAIProcessing} overlayAnswer>
          {lastAIResponse}
        </Markdown>
      )}
    </div>
  ) : null;

  const older = conversationMode ? [...conversation.messages.slice(2)].sort((a, b) => b.timestamp - a.timestamp) : [];

  return (
    <div className="hv-overlay__results">
      <div className="hv-overlay__results-header">
        <Sparkles aria-hidden="true" />
        <span className="hv-overlay-section__title">{conversationMode ? 'Conversation' : 'AI Response'}</span>
        <span className="hv-overlay-listen__toolbar-spacer" />
        <div className="hv-overlay__results-actions">
          <span className="hv-listen-conversation-toggle">
            <span>Conversation mode</span>
            <kbd className="hv-overlay-kbd">{`${mod}+K`}</kbd>
            <Switch
              checked={conversationMode}
              onCheckedChange={setConversationMode}
              aria-label="Conversation mode"
              className="hv-switch--compact"
            />
          </span>
          {lastAIResponse !== '' && <CopyButton content={lastAIResponse} />}
        </div>
      </div>
      <div className="hv-overlay__results-blocks">
        {conversationMode ? (
          <>
            {answer}
            {interviewer}
            {older.length > 0 && (
              <section className="hv-listen-previous" aria-label="Previous">
                <h4 className="hv-overlay-section__title">Previous</h4>
                <ul className="hv-listen-previous__list">
                  {older.map((message) => (
                    <li key={message.id} className="hv-listen-previous__item">
                      <span className="hv-overlay__mode">{message.role === 'user' ? 'Interviewer' : 'AI'}</span>
                      <Markdown overlayAnswer>{message.content}</Markdown>
                    </li>
                  ))}
                </ul>
              </section>
            )}
          </>
        ) : (
          <>
            {interviewer}
            {answer}
          </>
        )}
      </div>
    </div>
  );
}

/** The candidate-speech switch's state and operations, the same in the chip and the inline form. */
function candidateSpeechToggleProps(s: SystemAudio, busy: boolean): Omit<CandidateSpeechToggleProps, 'variant'> {
  return {
    enabled: s.includeMySpeech,
    onEnabledChange: s.setIncludeMySpeech,
    isListening: s.isCandidateMicListening,
    recordingSeconds: s.candidateSpeechRecordingSeconds,
    lastCandidateSpeech: s.lastCandidateSpeech,
    notice: s.candidateSpeechNotice,
    micPermissionBlocked: s.micPermissionBlocked,
    micPermissionRequesting: s.micPermissionRequesting,
    onOpenMicSettings: s.handleOpenMicSettings,
    disabled: busy,
  };
}

/** The expanded listen panel; renders nothing when interview mode has nothing to show. */
export function ListenOverlayPanel(props: ListenPanelProps) {
  return <ListenOverlayPanelInner {...props} />;
}

function ListenOverlayPanelInner({ systemAudio: s, environment = DEFAULT_LISTEN_PANEL_ENVIRONMENT }: ListenPanelProps) {
  const [conversationMode, setConversationMode] = useState(false);
  const [capturingScreenshot, setCapturingScreenshot] = useState(false);
  const captureRunning = useRef(false);
  const { supportsImages, isControlEnabled, expandedHeight } = environment;
  const { scrollAreaRef } = s;

  const automatic = s.vadConfig.enabled;
  const answerPresent = s.lastAIResponse !== '' || s.isAIProcessing;
  const speaking = s.isRecordingInContinuousMode || s.isInterviewerSpeaking || s.isCandidateMicListening;
  const activityLevel = s.isRecordingInContinuousMode
    ? 1
    : s.isInterviewerSpeaking
      ? 0.9
      : s.isCandidateMicListening
        ? 0.65
        : 0.2;
  const candidateDetailsShown =
    s.micPermissionRequesting ||
    s.micPermissionBlocked ||
    (s.includeMySpeech &&
      (s.isCandidateMicListening || s.candidateSpeechNotice.trim() !== '' || s.lastCandidateSpeech.trim() !== ''));
  const visualizerShown = s.capturing && !s.setupRequired && isControlEnabled('audioVisualizer');
  const sourceBadgeShown = s.capturing && !s.setupRequired && isControlEnabled('ragIndicator');
  const open = s.isPopoverOpen || s.capturing;
  const busy = s.isProcessing || s.isAIProcessing;
  const candidateSpeech = candidateSpeechToggleProps(s, busy);

  // Ctrl/Cmd+K flips conversation mode while the panel is in use.
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key === 'k') {
        event.preventDefault();
        setConversationMode((on) => !on);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  // The overlay follows the panel's size while it is open.
  const { resizeWindow } = s;
  useEffect(() => {
    if (!open) return;
    const element = document.querySelector<HTMLElement>(`[data-slot="${OVERLAY_SLOTS.listenPopover}"]`);
    if (!element) return;
    let frame: number | null = null;
    const request = () => {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = null;
        void Promise.resolve(resizeWindow(true)).catch((error: unknown) =>
          console.error('Failed to resize window:', error),
        );
      });
    };
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(request) : null;
    observer?.observe(element);
    request();
    return () => {
      observer?.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [
    open,
    s.isPopoverOpen,
    s.capturing,
    resizeWindow,
    s.lastAIResponse,
    s.lastTranscription,
    s.isProcessing,
    s.isAIProcessing,
    answerPresent,
    s.showQuickActions,
  ]);

  if (!s.capturing && !s.setupRequired && s.error === '') return null;

  const captureScreenshot = async () => {
    if (captureRunning.current) return;
    captureRunning.current = true;
    setCapturingScreenshot(true);
    try {
      if (!(await ensureScreenRecordingAccess())) {
        s.setError(SCREEN_RECORDING_PERMISSION_MESSAGE);
        return;
      }
      const capture = await withTimeout(
        captureActiveWindowToBase64(),
        SCREEN_CAPTURE_TIMEOUT_MS,
        SCREEN_CAPTURE_TIMEOUT_MESSAGE,
      );
      s.setAttachedScreenshot(capture.image_base64);
      s.setAttachedScreenshotLabel(screenshotLabel(capture.app_name, capture.title));
    } catch (error) {
      console.error('Failed to capture screenshot:', error);
      s.setError(describeInvokeError(error));
    } finally {
      captureRunning.current = false;
      setCapturingScreenshot(false);
    }
  };

  const close = () => {
    s.setIsPopoverOpen(false);
    void Promise.resolve(s.resizeWindow(false)).catch((error: unknown) => console.error('Failed to resize window:', error));
  };

  const style = {
    height: expandedHeight,
    maxHeight: expandedHeight,
    '--overlay-expanded-max-h': `${expandedHeight}px`,
  } as CSSProperties;

  return (
    <div className="hv-overlay__listen-panel" style={style}>
      <div className="hv-overlay-listen" data-slot={OVERLAY_SLOTS.listenPopover}>
        {visualizerShown && (
          <ListenVisualizer isRecording={s.capturing} activityLevel={activityLevel} isSpeaking={speaking} />
        )}
        <div className="hv-overlay-listen__toolbar">
          <div className="hv-overlay-listen__toolbar-inner">
            {s.setupRequired ? (
              <h2 className="hv-overlay-section__title">Setup required</h2>
            ) : (
              <ModeSwitcher
                isVadMode={automatic}
                onModeChange={(vad) => void s.switchRecordingMode(vad)}
                disabled={s.isRecordingInContinuousMode || busy}
              />
            )}
            <span className="hv-overlay-listen__toolbar-spacer" />
            <div className="hv-overlay-listen__toolbar-actions">
              {s.capturing && <CandidateSpeechToggle variant="chip" {...candidateSpeech} />}
              {sourceBadgeShown && <RagSourceIndicator variant="footer" />}
              {!s.setupRequired && supportsImages && (
                <ListenActionButton
                  icon={
                    capturingScreenshot ? <Loader2 className="hv-spin" aria-hidden="true" /> : <Camera aria-hidden="true" />
                  }
                  label={capturingScreenshot ? 'Capturing…' : 'Screenshot'}
                  tooltip="Capture the active window for context"
                  iconOnly
                  active={s.attachedScreenshot !== null}
                  disabled={capturingScreenshot}
                  onClick={() => void captureScreenshot()}
                />
              )}
              {!s.setupRequired && (
                <ListenActionButton
                  icon={<Plus aria-hidden="true" />}
                  label="New"
                  tooltip="Start a new conversation"
                  iconOnly
                  onClick={s.startNewConversation}
                />
              )}
              {s.capturing && s.listenPanelExpanded && (
                <ListenActionButton
                  icon={<ChevronsDownUp aria-hidden="true" />}
                  label="Collapse"
                  tooltip="Collapse panel (interview keeps running)"
                  iconOnly
                  onClick={s.collapseListenPanel}
                />
              )}
              {!s.capturing && (
                <ListenActionButton
                  icon={<X aria-hidden="true" />}
                  label="Close"
                  tooltip="Close panel"
                  iconOnly
                  onClick={close}
                />
              )}
            </div>
          </div>
        </div>
        <div className="hv-overlay-listen__scroll" ref={scrollAreaRef} data-overlay-scroll-viewport="">
          {s.attachedScreenshot !== null && (
            <div className="hv-overlay-screenshot">
              <img src={`data:image/png;base64,${s.attachedScreenshot}`} alt="Screenshot" />
              <div>
                <div className="hv-overlay-screenshot__title">Screenshot attached</div>
                <div className="hv-overlay-screenshot__desc">
                  {s.attachedScreenshotLabel || 'Sent when the interviewer finishes their next question'}
                </div>
              </div>
              <button
                type="button"
                className="hv-overlay-screenshot__remove"
                aria-label="Remove screenshot"
                onClick={() => {
                  s.setAttachedScreenshot(null);
                  s.setAttachedScreenshotLabel('');
                }}
              >
                <X aria-hidden="true" />
              </button>
            </div>
          )}
          <StealthOffInterviewConfirm
            open={s.stealthOffConfirmOpen}
            onContinueWithoutStealth={() => void s.continueInterviewWithoutStealth()}
            onEnableStealthAndContinue={() => void s.startInterviewWithStealth()}
            onDismiss={s.dismissStealthOffConfirm}
          />
          {s.setupRequired ? (
            <PermissionFlow onPermissionGranted={() => void s.requestStartCapture()} />
          ) : (
            <>
              {s.capturing && candidateDetailsShown && <CandidateSpeechToggle variant="inline" {...candidateSpeech} />}
              <RecordingPanel
                isVadMode={automatic}
                isRecording={s.isRecordingInContinuousMode}
                isProcessing={s.isProcessing}
                isAIProcessing={s.isAIProcessing}
                recordingProgress={s.recordingProgress}
                maxDuration={s.vadConfig.max_recording_duration_secs}
                onStartRecording={() => void s.startContinuousRecording()}
                onStopAndSend={() => void s.manualStopAndSend()}
                onIgnore={() => void s.ignoreContinuousRecording()}
              />
              <ResultsSection
                lastTranscription={s.lastTranscription}
                lastAIResponse={s.lastAIResponse}
                isProcessing={s.isProcessing}
                isAIProcessing={s.isAIProcessing}
                isInterviewerSpeaking={s.isInterviewerSpeaking}
                conversation={s.conversation}
                conversationMode={conversationMode}
                setConversationMode={setConversationMode}
              />
              <SettingsPanel
                vadConfig={s.vadConfig}
                onUpdateVadConfig={(config) => void s.updateVadConfiguration(config)}
                useSystemPrompt={s.useSystemPrompt}
                setUseSystemPrompt={s.setUseSystemPrompt}
                contextContent={s.contextContent}
                setContextContent={s.setContextContent}
                transparency={environment.transparency}
                onSetTransparency={environment.onSetTransparency}
              />
              <Warning isVadMode={automatic} />
            </>
          )}
        </div>
        {!s.setupRequired && answerPresent && (
          <div className="hv-overlay-listen__footer">
            <QuickActions
              actions={s.quickActions}
              onActionClick={(action) => void s.handleQuickActionClick(action)}
              onAddAction={s.addQuickAction}
              onRemoveAction={s.removeQuickAction}
              isManaging={s.isManagingQuickActions}
              setIsManaging={s.setIsManagingQuickActions}
              show={s.showQuickActions}
              setShow={s.setShowQuickActions}
            />
          </div>
        )}
      </div>
    </div>
  );
}
