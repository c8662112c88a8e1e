import { ChevronUp, Loader2, X } from 'lucide-react';
import type { RefObject } from 'react';
import { CopyButton, Markdown, Switch } from '../../kit';
import { PermissionNotice } from '../../permissions';
import { isMacOS } from '../../settings/platform';
import type { ChatMessage } from '../../stores/conversations';
import { InlinePanel, PanelHeader } from './InlinePanel';
import { MessageCards, newestFirst } from './MessageCards';
import { OverlayActionButton } from './OverlayActionButton';

export const SCREEN_PERMISSION_FALLBACK_MESSAGE = 'Halvore needs Screen Recording access to capture screenshots.';

/** How long after the conversation-mode switch the question field takes the keyboard again. */
export const REFOCUS_DELAY_MS = 100;

export interface CompletionResponsePanelProps {
  isLoading: boolean;
  reset: () => void | Promise<void>;
  keepEngaged: boolean;
  setKeepEngaged: (on: boolean) => void;
  cancel: () => void | Promise<void>;
  startNewConversation: () => void | Promise<void>;
  error: string | null;
  response: string;
  conversationHistory: readonly ChatMessage[];
  scrollAreaRef: RefObject<HTMLDivElement | null>;
  inputRef: RefObject<HTMLInputElement | null>;
  screenPermissionBlocked: boolean;
  handleOpenScreenSettings?: () => void | Promise<void>;
  screenPermissionSettingsLabel?: string;
  onCollapse?: () => void;
  expandedHeight: number;
}

/** "Ctrl + K", or "⌘ + K" on a Mac. */
export function conversationModeKeyHint(): string {
  return `${isMacOS() ? '⌘' : 'Ctrl'} + K`;
}

/**
 * The history under the answer in conversation mode: newest first, without
 * the newest message (the answer shown above) unless an answer is loading,
 * when the newest stored message is the previous answer.
 */
export function historyUnderAnswer(history: readonly ChatMessage[], isLoading: boolean): ChatMessage[] {
  const sorted = newestFirst(history);
  return isLoading ? sorted : sorted.slice(1);
}

/** The answer panel: the streamed answer, its errors, and the conversation mode. */
export function CompletionResponsePanel({
  isLoading,
  reset,
  keepEngaged,
  setKeepEngaged,
  cancel,
  startNewConversation,
  error,
  response,
  conversationHistory,
  scrollAreaRef,
  inputRef,
  screenPermissionBlocked,
  handleOpenScreenSettings,
  screenPermissionSettingsLabel,
  onCollapse,
  expandedHeight,
}: CompletionResponsePanelProps) {
  const switchMode = () => {
    setKeepEngaged(!keepEngaged);
    setTimeout(() => inputRef.current?.focus(), REFOCUS_DELAY_MS);
  };

  let closeTitle = 'Clear conversation';
  let close = () => void reset();
  if (isLoading) {
    closeTitle = 'Cancel loading';
    close = () => void cancel();
  } else if (keepEngaged) {
    closeTitle = 'Close and start new conversation';
    close = () => {
      setKeepEngaged(false);
      void startNewConversation();
    };
  }

  const showHistory = keepEngaged && conversationHistory.length > 1;

  return (
    <InlinePanel slot="overlay-completion-panel" expandedHeight={expandedHeight}>
      <PanelHeader title={keepEngaged ? 'Conversation Mode' : 'AI Response'} hint="(Use arrow keys to scroll)">
        <div className="hv-overlay-popover__toggle">
          <Switch
            checked={keepEngaged}
            onCheckedChange={switchMode}
            aria-label="Conversation mode"
            className="hv-switch--compact"
          />
          <span className="hv-overlay-popover__toggle-label" aria-hidden="true">
            Conversation mode
          </span>
          <kbd className="hv-overlay-kbd">{conversationModeKeyHint()}</kbd>
        </div>
        <div className="hv-overlay-popover__header-icons">
          <CopyButton content={response} />
          {onCollapse !== undefined && (
            <OverlayActionButton
              iconOnly
              icon={<ChevronUp />}
              label="Collapse"
              title="Collapse panel (conversation stays open)"
              onClick={onCollapse}
            />
          )}
          <button
            type="button"
            className="hv-overlay-popover__icon-btn"
            title={closeTitle}
            aria-label={closeTitle}
            onClick={close}
          >
            <X />
          </button>
        </div>
      </PanelHeader>
      <div ref={scrollAreaRef} className="hv-overlay__inline-panel__scroll hv-completion-panel__body">
        {screenPermissionBlocked && handleOpenScreenSettings !== undefined && (
          <PermissionNotice
            message={error || SCREEN_PERMISSION_FALLBACK_MESSAGE}
            settingsLabel={screenPermissionSettingsLabel || 'Open Settings'}
            onOpenSettings={() => void handleOpenScreenSettings()}
          />
        )}
        {error && !screenPermissionBlocked && (
          <div className="hv-completion-error" role="alert">
            <strong>Error:</strong> {error}
          </div>
        )}
        {isLoading && (
          <div className="hv-completion-loading" role="status">
            <Loader2 className="hv-spinner" aria-hidden="true" />
            <span>Generating response...</span>
          </div>
        )}
        {response !== '' && (
          <div className="hv-overlay__answer">
            <Markdown overlayAnswer isStreaming={isLoading}>
              {response}
            </Markdown>
          </div>
        )}
        {showHistory && <MessageCards messages={historyUnderAnswer(conversationHistory, isLoading)} />}
      </div>
    </InlinePanel>
  );
}
