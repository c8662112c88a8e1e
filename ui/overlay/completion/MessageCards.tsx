import { Markdown, cn } from '../../kit';
import type { ChatMessage } from '../../stores/conversations';

/**
 * Newest first. A question and its answer are stored with the same time, so
 * equal times keep the conversation's order reversed: the answer comes
 * before its question, as it would with distinct times.
 */
export function newestFirst(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages
    .map((message, index) => ({ message, index }))
    .sort((a, b) => b.message.timestamp - a.message.timestamp || b.index - a.index)
    .map(({ message }) => message);
}

/** The time of day in the user's locale, two-digit hour and minute. */
export function messageTime(timestamp: number): string {
  return new Date(timestamp).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

/** Messages of a conversation as cards, in the order given. */
export function MessageCards({ messages }: { messages: readonly ChatMessage[] }) {
  return (
    <ol className="hv-completion-messages">
      {messages.map((message) => {
        const mine = message.role === 'user';
        return (
          <li
            key={message.id}
            className={cn('hv-completion-message', mine ? 'hv-completion-message--user' : 'hv-completion-message--other')}
            data-role={message.role}
          >
            <div className="hv-completion-message__meta">
              <span className="hv-completion-message__role">{mine ? 'You' : 'AI'}</span>
              <time className="hv-completion-message__time" dateTime={new Date(message.timestamp).toISOString()}>
                {messageTime(message.timestamp)}
              </time>
            </div>
            <Markdown>{message.content}</Markdown>
          </li>
        );
      })}
    </ol>
  );
}
