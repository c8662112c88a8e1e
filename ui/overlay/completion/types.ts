/**
 * The typed-question state of the overlay and its operations, as the panels
 * receive them. The overlay's question hook produces this record; the panels
 * only show it and call its operations.
 */
import type { KeyboardEvent as ReactKeyboardEvent, RefObject } from 'react';
import type { FieldSetter } from '../../chat/handlers';
import type { StateRecordReplace } from '../../chat/stateRecord';
import type { AttachmentOperations } from '../../chat/useAttachments';
import type { ScreenshotConfiguration } from '../../settings/screenshot';
import type { ChatMessage, Conversation } from '../../stores/conversations';
import type { AttachedFile } from './attachments';

export interface CompletionState {
  input: string;
  /** The answer streamed so far. */
  response: string;
  isLoading: boolean;
  error: string | null;
  attachedFiles: AttachedFile[];
  currentConversationId: string | null;
  /** Oldest first. */
  conversationHistory: ChatMessage[];
  /** The speech-provider notice of voice input is open. */
  micOpen: boolean;
  /** Voice input is on. */
  enableVAD: boolean;
  messageHistoryOpen: boolean;
  isFilesPopoverOpen: boolean;
  completionPanelExpanded: boolean;
  isScreenshotLoading: boolean;
  screenPermissionBlocked: boolean;
  /** Conversation mode. */
  keepEngaged: boolean;
}

type Setter<T> = FieldSetter<T>;

/** What the question hook gives: the state, its setters and its operations. */
export interface Completion extends CompletionState, Omit<AttachmentOperations, 'changeAttachments'> {
  /** Loading, an answer, an error or conversation mode: the answer panel has something to show. */
  isPopoverOpen: boolean;
  completionPanelVisible: boolean;
  setInput: Setter<string>;
  setResponse: Setter<string>;
  setState: (next: StateRecordReplace<CompletionState>) => void;
  setEnableVAD: Setter<boolean>;
  setMicOpen: Setter<boolean>;
  setMessageHistoryOpen: Setter<boolean>;
  setIsFilesPopoverOpen: Setter<boolean>;
  setKeepEngaged: Setter<boolean>;
  screenshotConfiguration: ScreenshotConfiguration;
  setScreenshotConfiguration: (configuration: ScreenshotConfiguration) => void;
  screenPermissionSettingsLabel: string;
  scrollAreaRef: RefObject<HTMLDivElement | null>;
  inputRef: RefObject<HTMLInputElement | null>;
  resizeWindow: (expanded: boolean) => Promise<void>;
  submit: (text?: string) => Promise<void>;
  cancel: () => void;
  reset: () => void;
  handleKeyPress: (event: ReactKeyboardEvent<HTMLElement>) => void;
  handleScreenshotSubmit: (image: string, prompt?: string) => Promise<void>;
  captureScreenshot: () => Promise<void>;
  handleOpenScreenSettings: () => Promise<void>;
  loadConversation: (conversation: Conversation) => void;
  startNewConversation: () => void;
  collapseCompletionPanel: () => void;
  expandCompletionPanel: () => void;
}
