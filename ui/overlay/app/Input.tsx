import { Loader2, MessageSquare } from 'lucide-react';
import type { ProviderSelection } from '../../settings/providers';
import { Input as TextInput, cn } from '../../kit';
import { Audio, type MicrophoneChoice } from '../completion';
import type { Completion } from '../useCompletion';

export interface MessageHistoryProps {
  conversationHistoryLength: number;
  messageHistoryOpen: boolean;
  setMessageHistoryOpen: (open: boolean) => void;
}

/** The current conversation's message count; opens and closes its panel. */
export function MessageHistory({
  conversationHistoryLength,
  messageHistoryOpen,
  setMessageHistoryOpen,
}: MessageHistoryProps) {
  return (
    <button
      type="button"
      className={cn('hv-overlay-history-button', messageHistoryOpen && 'hv-overlay-history-button--open')}
      aria-label="View Current Conversation"
      aria-pressed={messageHistoryOpen}
      onClick={() => setMessageHistoryOpen(!messageHistoryOpen)}
    >
      <span className="hv-overlay-history-button__count">{conversationHistoryLength}</span>
      <MessageSquare aria-hidden="true" />
    </button>
  );
}

export interface InputProps {
  completion: Completion;
  isHidden: boolean;
  /** The voice-input button is shown (`completionMic`). */
  micEnabled: boolean;
  halvoreApiEnabled: boolean;
  selectedSttProvider: ProviderSelection | null | undefined;
  microphone: MicrophoneChoice;
}

// The right inner space of the field for what sits at its end.
const SLOT_WIDTH = 34;
const BASE_PADDING = 10;

/** The question field with voice input, the loading spinner or the conversation button at its end. */
export function Input({
  completion,
  isHidden,
  micEnabled,
  halvoreApiEnabled,
  selectedSttProvider,
  microphone,
}: InputProps) {
  const { inputRef, ...c } = completion;
  const historyShown = !c.isLoading && c.currentConversationId !== null && c.conversationHistory.length > 0;
  const middle = c.isLoading ? (
    <span className="hv-overlay__input-status" role="status" aria-label="Loading">
      <Loader2 className="hv-spinner" aria-hidden="true" />
    </span>
  ) : historyShown ? (
    <MessageHistory
      conversationHistoryLength={c.conversationHistory.length}
      messageHistoryOpen={c.messageHistoryOpen}
      setMessageHistoryOpen={c.setMessageHistoryOpen}
    />
  ) : null;
  const slots = (micEnabled ? 1 : 0) + (middle !== null ? (historyShown ? 1.5 : 1) : 0);

  return (
    <div className="hv-overlay__input-wrap">
      <TextInput
        ref={inputRef}
        className="hv-overlay__toolbar-input"
        placeholder="Ask me anything..."
        value={c.input}
        onChange={(event) => c.setInput(event.target.value)}
        onKeyDown={c.handleKeyPress}
        onPaste={(event) => void c.handlePaste(event)}
        disabled={c.isLoading || isHidden}
        style={{ paddingRight: BASE_PADDING + slots * SLOT_WIDTH }}
      />
      <span className="hv-overlay__input-mic-slot">
        {middle}
        {micEnabled && (
          <span
            className="hv-overlay__input-voice"
            onPointerDown={(event) => event.stopPropagation()}
            onClick={(event) => event.stopPropagation()}
          >
            <Audio
              micOpen={c.micOpen}
              setMicOpen={c.setMicOpen}
              enableVAD={c.enableVAD}
              setEnableVAD={c.setEnableVAD}
              submit={c.submit}
              setState={c.setState}
              halvoreApiEnabled={halvoreApiEnabled}
              selectedSttProvider={selectedSttProvider}
              microphone={microphone}
            />
          </span>
        )}
      </span>
    </div>
  );
}
