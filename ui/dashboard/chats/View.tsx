import { Check, Download, Loader2, Reply, Send, Sparkles, Trash2, User } from 'lucide-react';
import { Fragment, useEffect, useMemo, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { APP_NAME } from '../../answers/prompts';
import { AudioRecorder, ChatAudio, ChatFiles, ChatScreenshot, DeleteConfirmationDialog } from '../../chat';
import { useChatCompletion, type ChatCompletion, type ChatCompletionSettings } from '../../chat/useChatCompletion';
import { Button, cn, Markdown } from '../../kit';
import { PermissionNotice } from '../../permissions';
import { getConversationById, type ChatMessage, type Conversation } from '../../stores/conversations';
import { useHistory } from '../../stores/hooks';
import { Empty, PageLayout } from '../frame';
import { formatDay, formatTime, startsNewDay } from './dates';
import './chats.css';

/** What the view needs from the window's application settings. */
export interface ConversationViewEnvironment extends ChatCompletionSettings {
  /** Whether the chosen AI provider takes images. */
  supportsImages: boolean;
  /** Answers and transcription through the program's service. */
  halvoreApiEnabled: boolean;
}

export interface ViewProps {
  environment: ConversationViewEnvironment;
}

/** After the message count changes, the end of the list comes into view this much later. */
const SCROLL_DELAY_MS = 100;

const SCREEN_PERMISSION_FALLBACK = `${APP_NAME} needs Screen Recording access to capture screenshots.`;

/** The stored conversation of `id`, as it loads; `loaded` turns true once the first load has ended. */
function useStoredConversation(id: string) {
  const [conversation, setConversation] = useState<Conversation | null>(null);
  const [loaded, setLoaded] = useState(false);

  useEffect(() => {
    // A load for an id the route has left must not replace the newer one.
    let current = true;
    const show = (found: Conversation | null) => {
      if (!current) return;
      setConversation(found);
      setLoaded(true);
    };
    getConversationById(id).then(show, (error: unknown) => {
      console.error('Failed to load conversation:', error);
      show(null);
    });
    return () => {
      current = false;
    };
  }, [id]);

  return { conversation, setConversation, loaded };
}

function Message({ message }: { message: ChatMessage }) {
  const own = message.role === 'user';
  const avatar = <span className="chats-message__avatar">{own ? <User /> : <Sparkles />}</span>;
  return (
    <div className={cn('chats-message', own ? 'chats-message--user' : 'chats-message--other')} data-role={message.role}>
      {!own && avatar}
      <div className="chats-message__column">
        <div className="chats-message__bubble">
          <Markdown>{message.content}</Markdown>
        </div>
        <span className="chats-badge chats-badge--plain chats-message__time">{formatTime(message.timestamp)}</span>
      </div>
      {own && avatar}
    </div>
  );
}

type ComposeState = Omit<ChatCompletion, 'inputRef' | 'messagesEndRef'>;

interface ComposeBarProps {
  chat: ComposeState;
  inputRef: ChatCompletion['inputRef'];
  environment: ConversationViewEnvironment;
}

function ComposeBar({ chat, inputRef, environment }: ComposeBarProps) {
  const { supportsImages, halvoreApiEnabled } = environment;
  const blank = chat.input.trim() === '';

  let notice = null;
  if (chat.screenPermissionBlocked) {
    notice = (
      <PermissionNotice
        compact
        message={chat.error ?? SCREEN_PERMISSION_FALLBACK}
        settingsLabel={chat.screenPermissionSettingsLabel || 'Open Settings'}
        onOpenSettings={() => void chat.handleOpenScreenSettings()}
      />
    );
  } else if (chat.error) {
    notice = (
      <div className="chats-compose__error" role="alert">
        <strong>Error:</strong> {chat.error}
      </div>
    );
  }

  return (
    <div className="chats-compose">
      {notice}
      {chat.isRecording ? (
        <AudioRecorder
          selectedSttProvider={chat.selectedSttProvider}
          microphone={chat.selectedAudioDevices.input}
          onTranscriptionComplete={(text) => {
            chat.setIsRecording(false);
            void chat.submit(text);
          }}
          onCancel={() => chat.setIsRecording(false)}
        />
      ) : (
        <div className="chats-compose__field">
          <textarea
            ref={inputRef}
            className="hv-textarea chats-compose__input"
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            placeholder="Type a message..."
            aria-label="Message"
            rows={2}
            value={chat.input}
            disabled={chat.isLoading}
            onChange={(event) => chat.setInput(event.target.value)}
            onKeyDown={chat.handleKeyPress}
            onPaste={chat.handlePaste}
          />
          <div className="chats-compose__tools">
            <ChatFiles
              attachedFiles={chat.attachedFiles}
              handleFileSelect={chat.handleFileSelect}
              removeFile={chat.removeFile}
              onRemoveAllFiles={chat.onRemoveAllFiles}
              isLoading={chat.isLoading}
              isFilesPopoverOpen={chat.isFilesPopoverOpen}
              setIsFilesPopoverOpen={chat.setIsFilesPopoverOpen}
              disabled={!supportsImages}
              supportsImages={supportsImages}
            />
            <ChatAudio
              micOpen={chat.micOpen}
              setMicOpen={chat.setMicOpen}
              isRecording={chat.isRecording}
              setIsRecording={chat.setIsRecording}
              halvoreApiEnabled={halvoreApiEnabled}
              selectedSttProvider={chat.selectedSttProvider}
            />
            <ChatScreenshot
              screenshotConfiguration={chat.screenshotConfiguration}
              attachedFiles={chat.attachedFiles}
              isLoading={chat.isLoading}
              captureScreenshot={chat.captureScreenshot}
              isScreenshotLoading={chat.isScreenshotLoading}
              disabled={!supportsImages}
              supportsImages={supportsImages}
            />
          </div>
          <Button
            size="icon"
            className="chats-compose__send"
            title="Send message"
            aria-label="Send message"
            disabled={chat.isLoading || blank}
            onClick={() => void chat.submit()}
          >
            {chat.isLoading ? <Loader2 className="hv-spinner" /> : <Send />}
          </Button>
        </div>
      )}
    </div>
  );
}

/** One stored conversation: its messages, its actions, and a compose bar that continues it. */
export default function View({ environment }: ViewProps) {
  const { conversationId = '' } = useParams();
  const navigate = useNavigate();
  const { conversation, setConversation, loaded } = useStoredConversation(conversationId);
  const history = useHistory();
  const { messagesEndRef, inputRef, ...chat } = useChatCompletion(
    conversationId,
    conversation,
    setConversation,
    environment,
  );

  const messages = useMemo(() => conversation?.messages ?? [], [conversation]);
  const count = messages.length;
  useEffect(() => {
    if (count === 0) return;
    const timer = setTimeout(() => messagesEndRef.current?.scrollIntoView?.({ behavior: 'smooth' }), SCROLL_DELAY_MS);
    return () => clearTimeout(timer);
  }, [count, messagesEndRef]);

  if (!loaded) return null;

  const confirmDelete = async () => {
    // Deleted or not, the conversation's page is left.
    await history.confirmDelete();
    void navigate(-1);
  };

  const actions = (
    <div className="chats-view__actions">
      <Button
        variant="outline"
        title="Open this conversation in overlay"
        disabled={history.isAttached}
        onClick={() => history.handleAttachToOverlay(conversationId)}
      >
        {history.isAttached ? (
          <>
            <Check className="chats-view__done" /> Attached
          </>
        ) : (
          <>
            Open in Overlay <Reply />
          </>
        )}
      </Button>
      <Button
        variant="outline"
        title="Download conversation as markdown"
        disabled={history.isDownloaded}
        onClick={(event) => void history.handleDownload(conversation, event)}
      >
        {history.isDownloaded ? (
          <>
            <Check className="chats-view__done" /> Downloaded
          </>
        ) : (
          <>
            Download <Download />
          </>
        )}
      </Button>
      <Button variant="destructive" title="Delete conversation" onClick={() => history.handleDeleteConfirm(conversationId)}>
        Delete <Trash2 />
      </Button>
    </div>
  );

  return (
    <PageLayout
      title={conversation?.title ?? ''}
      description={conversation ? `${count} messages in this conversation` : ''}
      rightSlot={actions}
      allowBackButton
      isMainTitle={false}
    >
      <div className="chats-view">
        {count === 0 ? (
          <Empty title="No messages found" description="Start a new message to get started" />
        ) : (
          <div className="chats-view__messages">
            {messages.map((message, index) => (
              <Fragment key={message.id}>
                {startsNewDay(messages, index) && (
                  <div className="chats-view__day">
                    <span className="chats-badge">{formatDay(message.timestamp)}</span>
                  </div>
                )}
                <Message message={message} />
              </Fragment>
            ))}
          </div>
        )}
        <div ref={messagesEndRef} className="chats-view__end" aria-hidden="true" />
        <ComposeBar chat={chat} inputRef={inputRef} environment={environment} />
      </div>
      <DeleteConfirmationDialog
        deleteConfirm={history.deleteConfirm}
        cancelDelete={history.cancelDelete}
        confirmDelete={confirmDelete}
      />
    </PageLayout>
  );
}
