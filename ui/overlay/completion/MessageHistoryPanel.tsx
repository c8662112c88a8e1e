import { ChevronUp, Plus } from 'lucide-react';
import { Button } from '../../kit';
import type { ChatMessage } from '../../stores/conversations';
import { InlinePanel, PanelHeader } from './InlinePanel';
import { MessageCards, newestFirst } from './MessageCards';

export interface MessageHistoryPanelProps {
  conversationHistory: readonly ChatMessage[];
  onStartNewConversation: () => void | Promise<void>;
  setMessageHistoryOpen: (open: boolean) => void;
  expandedHeight: number;
}

/** The current conversation under the bar, newest message first. */
export function MessageHistoryPanel({
  conversationHistory,
  onStartNewConversation,
  setMessageHistoryOpen,
  expandedHeight,
}: MessageHistoryPanelProps) {
  return (
    <InlinePanel slot="overlay-message-history-panel" expandedHeight={expandedHeight}>
      <PanelHeader title="Current Conversation" hint={`${conversationHistory.length} messages`}>
        <Button
          variant="outline"
          size="sm"
          onClick={() => {
            void onStartNewConversation();
            setMessageHistoryOpen(false);
          }}
        >
          <Plus />
          New Chat
        </Button>
        <button
          type="button"
          className="hv-overlay-popover__icon-btn"
          title="Close"
          aria-label="Close"
          onClick={() => setMessageHistoryOpen(false)}
        >
          <ChevronUp />
        </button>
      </PanelHeader>
      <div className="hv-overlay__inline-panel__scroll hv-completion-panel__body">
        <MessageCards messages={newestFirst(conversationHistory)} />
      </div>
    </InlinePanel>
  );
}
