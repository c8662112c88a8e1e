/**
 * The typed-question state of the overlay and its operations, as the panels
 * receive them. The overlay's question hook produces this record; the panels
 * only show it and call its operations.
 */
import type { ChangeEvent, ClipboardEvent, Dispatch, KeyboardEvent, RefObject, SetStateAction } from 'react';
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

type Setter<T> = (value: T) => void;
type Operation = () => void | Promise<void>;

export interface Completion extends CompletionState {
  /** Loading, an answer, an error or conversation mode. */
  isPopoverOpen: boolean;
  /** `isPopoverOpen` and the answer panel expanded. */
  completionPanelVisible: boolean;

  setInput: Setter<string>;
  setResponse: Setter<string>;
  setState: Dispatch<SetStateAction<CompletionState>>;
  setEnableVAD: Setter<boolean>;
  setMicOpen: Setter<boolean>;
  setMessageHistoryOpen: Setter<boolean>;
  setIsFilesPopoverOpen: Setter<boolean>;
  setKeepEngaged: Setter<boolean>;

  screenshotConfiguration: ScreenshotConfiguration;
  setScreenshotConfiguration: Setter<ScreenshotConfiguration>;
  /** The name of the desktop's screen-capture settings, for the settings button. */
  screenPermissionSettingsLabel: string;
  /** The answer panel's scrolling area. */
  scrollAreaRef: RefObject<HTMLDivElement | null>;
  /** The question field. */
  inputRef: RefObject<HTMLInputElement | null>;
  resizeWindow: (expanded: boolean) => void | Promise<void>;

  submit: (text?: string) => void | Promise<void>;
  cancel: Operation;
  reset: Operation;
  addFile: (file: File) => void | Promise<void>;
  removeFile: (id: string) => void;
  clearFiles: Operation;
  onRemoveAllFiles: Operation;
  handleFileSelect: (event: ChangeEvent<HTMLInputElement>) => void | Promise<void>;
  handlePaste: (event: ClipboardEvent<HTMLInputElement>) => void | Promise<void>;
  handleKeyPress: (event: KeyboardEvent<HTMLInputElement>) => void;
  handleScreenshotSubmit: (image: string, prompt?: string) => void | Promise<void>;
  captureScreenshot: Operation;
  handleOpenScreenSettings: Operation;
  loadConversation: (conversation: Conversation) => void;
  startNewConversation: Operation;
  collapseCompletionPanel: Operation;
  expandCompletionPanel: Operation;
}
