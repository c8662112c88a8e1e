import { MessageSquare, Search } from 'lucide-react';
import { useMemo } from 'react';
import { Link } from 'react-router';
import { Input } from '../../kit';
import { useHistory } from '../../stores/hooks';
import { Empty, PageLayout } from '../frame';
import { formatDayKey, formatTime, groupByDay } from './dates';
import './chats.css';

/** Every stored conversation, by the day of its last update, with a title search. */
export default function Chats() {
  const { conversations, isLoading, search, setSearch } = useHistory();
  const days = useMemo(() => groupByDay(conversations, search), [conversations, search]);

  return (
    <PageLayout title="All conversations" description="View all your conversations">
      {isLoading || conversations.length === 0 ? (
        <Empty
          isLoading={isLoading}
          icon={<MessageSquare />}
          title="No conversations found"
          description="Start a new conversation to get started"
        />
      ) : (
        <div className="dashboard-stack dashboard-stack--spacious">
          <label className="dashboard-search chats-list__search">
            <Search aria-hidden="true" />
            <Input
              type="search"
              placeholder="Search conversations..."
              aria-label="Search conversations"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
            />
          </label>
          {days.map(({ day, conversations: ofDay }) => (
            <section key={day} className="chats-list__day" aria-label={formatDayKey(day)}>
              <h2 className="chats-list__caption">{formatDayKey(day)}</h2>
              {ofDay.map((conversation) => (
                <Link
                  key={conversation.id}
                  to={`/chats/view/${encodeURIComponent(conversation.id)}`}
                  className="dashboard-row chats-card"
                  data-conversation-id={conversation.id}
                >
                  <span className="chats-card__title">{conversation.title}</span>
                  <span className="chats-card__badges">
                    <span className="chats-badge">{`${conversation.messages.length} messages`}</span>
                    <span className="chats-badge">{formatTime(conversation.updatedAt)}</span>
                  </span>
                </Link>
              ))}
            </section>
          ))}
        </div>
      )}
    </PageLayout>
  );
}
