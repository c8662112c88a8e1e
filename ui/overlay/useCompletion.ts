/**
 * Typed questions in the overlay: the question field, attachments, the
 * screenshot button, the streamed answer and the running conversation, which
 * is stored exchange by exchange. The panels only show what this hook holds.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { refreshManagedUsageAfterChat } from '../answers/usage';
import { captureToBase64, startScreenCapture } from '../bridge';
import {
  AnswerRequests,
  answerFailureText,
  createSaveQueue,
  failureText,
  promptHistory,
  SAVE_FAILED_MESSAGE,
  streamAnswer,
} from '../chat/answering';
import {
  attachmentTime,
  isPickableQuestionFile,
  MAX_FILES,
  MESSAGE_ID_OFFSET,
  screenshotAttachment,
  TOO_MANY_FILES_MESSAGE,
  buildUserMessageWithAttachments,
} from '../chat/attachments';
import {
  useApplyCapturedImage,
  useCaptureSelection,
  useEnterToSubmit,
  useFieldSetters,
  useOpenScreenSettings,
  type CaptureMarks,
} from '../chat/handlers';
import { useStateRecord } from '../chat/stateRecord';
import { useAttachmentOperations } from '../chat/useAttachments';
import { useLater } from '../chat/useLater';
import {
  ensureScreenRecordingAccess,
  PERMISSION_SETTINGS_LABELS,
  SCREEN_RECORDING_PERMISSION_MESSAGE,
} from '../permissions/checks';
import { getResponseSettings } from '../settings/responseSettings';
import type { ScreenshotConfiguration } from '../settings/screenshot';
import { onStorageChange, STORAGE_KEYS } from '../settings/storage';
import {
  generateConversationTitle,
  getConversationById,
  saveConversation,
  type ChatMessage,
  type Conversation,
} from '../stores/conversations';
import { generateConversationId, generateMessageId } from '../stores/identifiers';
import { describeCaptureFailure } from './captureFailure';
import { getInterviewScreenshotDelegate, shouldFallbackToSelectionMode } from './screenshotFlow';
import { scrollViewportOf } from './scrolling';
import type { Completion, CompletionState } from './completion/types';
import { useWindowResize } from './sizing';
import { useGlobalShortcuts } from './shortcuts';
import { shouldBypassGlobalKeydown } from './typing';

/** What the hook reads from the window's application settings. */
export interface CompletionSettings {
  /** The selected system prompt; an empty one sends none. */
  systemPrompt: string;
  screenshotConfiguration: ScreenshotConfiguration;
  setScreenshotConfiguration: (configuration: ScreenshotConfiguration) => void;
}

export type { Completion, CompletionState };

export const INITIAL_COMPLETION_STATE: Readonly<CompletionState> = Object.freeze({
  input: '',
  response: '',
  isLoading: false,
  error: null,
  attachedFiles: [],
  currentConversationId: null,
  conversationHistory: [],
  micOpen: false,
  enableVAD: false,
  messageHistoryOpen: false,
  isFilesPopoverOpen: false,
  completionPanelExpanded: true,
  isScreenshotLoading: false,
  screenPermissionBlocked: false,
  keepEngaged: false,
});

export const CONVERSATION_SELECTED_EVENT = 'conversationSelected';
export const NEW_CONVERSATION_EVENT = 'newConversation';
const CONVERSATION_DELETED_EVENT = 'conversationDeleted';

const FOCUS_DELAY_MS = 100;
const ARROW_SCROLL_PX = 100;

const INVALID_SELECTION_MESSAGE = 'Invalid conversation selected';
const NOT_FOUND_MESSAGE = 'Conversation not found. It may have been deleted.';
const LOAD_FAILED_MESSAGE = 'Failed to load conversation. Please try again.';
const SCREENSHOT_FAILED_MESSAGE = 'An error occurred processing screenshot';

const COMPLETION_FIELDS = [
  'input',
  'response',
  'enableVAD',
  'micOpen',
  'messageHistoryOpen',
  'isFilesPopoverOpen',
  'keepEngaged',
] as const satisfies readonly (keyof CompletionState)[];

function messageOf(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export function useCompletion(settings: CompletionSettings): Completion {
  const { state, current, update, replace } = useStateRecord<CompletionState>(() => ({ ...INITIAL_COMPLETION_STATE }));
  const [requests] = useState(() => new AnswerRequests());
  const [queueSave] = useState(createSaveQueue);
  const later = useLater();
  const { resizeWindow } = useWindowResize();
  const shortcuts = useGlobalShortcuts();
  const scrollAreaRef = useRef<HTMLDivElement | null>(null);
  const inputRef = useRef<HTMLInputElement | null>(null);

  // The settings as the latest render saw them, for work already under way.
  const settingsRef = useRef(settings);
  useEffect(() => {
    settingsRef.current = settings;
  });

  // A screenshot of this window is under way; its area selection was handled.
  const screenshot = useRef<CaptureMarks>({ inProgress: false, selectionHandled: false });

  const attachments = useAttachmentOperations({ current, update }, isPickableQuestionFile);
  const { changeAttachments } = attachments;

  const focusInputLater = useCallback(() => later(() => inputRef.current?.focus(), FOCUS_DELAY_MS), [later]);

  /** Stores the question and its answer in the current conversation, or in a new one. */
  const storeExchange = useCallback(
    async (question: string, answer: string) => {
      const { currentConversationId, conversationHistory } = current();
      const id = currentConversationId ?? generateConversationId('chat');
      const time = Date.now();
      const messages: ChatMessage[] = [
        ...conversationHistory,
        { id: generateMessageId('user', time), role: 'user', content: question, timestamp: time },
        {
          id: generateMessageId('assistant', time + MESSAGE_ID_OFFSET),
          role: 'assistant',
          content: answer,
          timestamp: time,
        },
      ];
      let stored: Conversation | null = null;
      if (currentConversationId !== null) {
        try {
          stored = await getConversationById(currentConversationId);
        } catch (error) {
          console.error('Failed to get existing conversation:', error);
        }
      }
      const title =
        conversationHistory.length === 0
          ? generateConversationTitle(question)
          : stored?.title || generateConversationTitle(question);
      try {
        await saveConversation({ id, title, messages, createdAt: stored?.createdAt ?? time, updatedAt: time });
        update({ currentConversationId: id, conversationHistory: messages });
      } catch (error) {
        console.error('Failed to save conversation:', error);
        update({ error: SAVE_FAILED_MESSAGE });
      }
    },
    [current, update],
  );

  const saveExchange = useCallback(
    async (question: string, answer: string) => {
      if (question === '' || answer === '') {
        console.error('Cannot save conversation: missing message content');
        return;
      }
      // Read when its turn comes: an earlier exchange's save has extended the history by then.
      await queueSave(() => storeExchange(question, answer));
    },
    [queueSave, storeExchange],
  );

  const submit = useCallback(
    async (text?: string) => {
      const before = current();
      const question = text ?? before.input;
      if (question.trim() === '' || before.isLoading) return;
      if (!requests.acceptSubmit()) return;
      if (text !== undefined) update({ input: text });
      const request = requests.begin();
      try {
        const { userMessage, imagesBase64 } = buildUserMessageWithAttachments(question, before.attachedFiles);
        update({ isLoading: true, error: null, response: '', completionPanelExpanded: true });
        const outcome = await streamAnswer({
          mode: 'completion',
          request,
          systemPrompt: settingsRef.current.systemPrompt,
          history: promptHistory(before.conversationHistory),
          userMessage,
          imagesBase64,
          onAnswer: (answer) => update({ response: answer }),
        });
        if (outcome.status === 'dropped') return;
        if (outcome.status === 'failed') {
          update({ isLoading: false, error: outcome.error });
          return;
        }
        update({ isLoading: false });
        focusInputLater();
        if (outcome.answer === '') return;
        void refreshManagedUsageAfterChat();
        // Stored as typed: the attached text goes to the AI, not into the history.
        await saveExchange(question, outcome.answer);
        update({ input: '' });
        changeAttachments(() => []);
      } catch (failure) {
        if (!request.isLive()) return;
        update({ isLoading: false, error: answerFailureText(failure) });
      }
    },
    [changeAttachments, current, focusInputLater, requests, saveExchange, update],
  );

  const handleScreenshotSubmit = useCallback(
    async (image: string, prompt?: string) => {
      try {
        const delegate = getInterviewScreenshotDelegate();
        if (delegate !== null && delegate.isActive()) {
          await delegate.submit(image, prompt);
          return;
        }
        const before = current();
        if (before.attachedFiles.length >= MAX_FILES) {
          update({ error: TOO_MANY_FILES_MESSAGE });
          return;
        }
        if (prompt === undefined || prompt === '') {
          changeAttachments((files) => [...files, screenshotAttachment(image, attachmentTime(files))]);
          return;
        }
        // A screenshot question supersedes an answer still loading.
        const request = requests.begin();
        update({ input: prompt, isLoading: true, error: null, response: '', completionPanelExpanded: true });
        const outcome = await streamAnswer({
          mode: 'completion',
          request,
          systemPrompt: settingsRef.current.systemPrompt,
          history: promptHistory(before.conversationHistory),
          userMessage: prompt,
          imagesBase64: [image],
          onAnswer: (answer) => update({ response: answer }),
        });
        if (outcome.status === 'dropped') return;
        if (outcome.status === 'failed') {
          update({ isLoading: false, error: outcome.error });
          return;
        }
        update({ isLoading: false });
        focusInputLater();
        if (outcome.answer === '') return;
        await saveExchange(prompt, outcome.answer);
        update({ input: '' });
      } catch (failure) {
        console.error('Failed to process screenshot:', failure);
        update({ error: failureText(failure, SCREENSHOT_FAILED_MESSAGE), isLoading: false });
      }
    },
    [changeAttachments, current, focusInputLater, requests, saveExchange, update],
  );

  const applyCapturedImage = useApplyCapturedImage(handleScreenshotSubmit);

  const captureScreenshot = useCallback(async () => {
    const configuration = settingsRef.current.screenshotConfiguration;
    const marks = screenshot.current;
    marks.inProgress = true;
    update({ isScreenshotLoading: true, screenPermissionBlocked: false });
    // Set once an area selection is open: it ends the loading state itself.
    let selecting = false;
    try {
      if (!(await ensureScreenRecordingAccess({ openSettingsIfDenied: false }))) {
        update({ screenPermissionBlocked: true, error: SCREEN_RECORDING_PERMISSION_MESSAGE });
        marks.inProgress = false;
        return;
      }
      if (!configuration.enabled) {
        marks.selectionHandled = false;
        await startScreenCapture();
        selecting = true;
        return;
      }
      let image: string;
      try {
        image = await captureToBase64();
      } catch (failure) {
        if (!shouldFallbackToSelectionMode(configuration.enabled, messageOf(failure))) throw failure;
        // No window to capture: the user picks an area instead.
        marks.selectionHandled = false;
        update({ error: null });
        await startScreenCapture();
        selecting = true;
        return;
      }
      void applyCapturedImage(image, configuration);
      marks.inProgress = false;
    } catch (failure) {
      const { permissionBlocked, error } = await describeCaptureFailure(failure);
      // The loading state ends here in every mode: no selection is open to end it.
      update(permissionBlocked ? { error, screenPermissionBlocked: true } : { error });
      marks.selectionHandled = false;
      marks.inProgress = false;
    } finally {
      if (!selecting) update({ isScreenshotLoading: false });
    }
  }, [update, applyCapturedImage]);

  useCaptureSelection({
    marks: () => screenshot.current,
    apply: (image) => applyCapturedImage(image, settingsRef.current.screenshotConfiguration),
    stopLoading: () => update({ isScreenshotLoading: false }),
    later,
  });

  const cancel = useCallback(() => {
    requests.cancel();
    update({ isLoading: false });
  }, [requests, update]);

  const reset = useCallback(() => {
    if (current().keepEngaged) return;
    cancel();
    update({ completionPanelExpanded: true, input: '', response: '', error: null });
    changeAttachments(() => []);
  }, [cancel, changeAttachments, current, update]);

  // Both end the answer under way: it belongs to the conversation being left,
  // and would otherwise be shown and stored in the one that replaces it.
  const loadConversation = useCallback(
    (conversation: Conversation) => {
      requests.cancel();
      update({
        currentConversationId: conversation.id,
        conversationHistory: conversation.messages,
        input: '',
        response: '',
        error: null,
        isLoading: false,
      });
    },
    [requests, update],
  );

  const startNewConversation = useCallback(() => {
    requests.cancel();
    update({
      completionPanelExpanded: true,
      currentConversationId: null,
      conversationHistory: [],
      input: '',
      response: '',
      error: null,
      isLoading: false,
    });
    changeAttachments(() => []);
  }, [changeAttachments, requests, update]);

  const handleOpenScreenSettings = useOpenScreenSettings(update);
  const handleKeyPress = useEnterToSubmit(current, submit);

  // Conversations chosen elsewhere: in this window's list, or in the dashboard.
  useEffect(() => {
    const select = async (id: unknown) => {
      if (typeof id !== 'string' || id === '') {
        update({ error: INVALID_SELECTION_MESSAGE });
        return;
      }
      try {
        const conversation = await getConversationById(id);
        if (conversation === null) update({ error: NOT_FOUND_MESSAGE });
        else loadConversation(conversation);
      } catch (error) {
        console.error('Failed to load conversation:', error);
        update({ error: LOAD_FAILED_MESSAGE });
      }
    };
    const onSelected = (event: Event) => void select((event as CustomEvent<{ id?: unknown } | null>).detail?.id);
    const onNew = () => startNewConversation();
    const onDeleted = (event: Event) => {
      const id = (event as CustomEvent<unknown>).detail;
      if (id !== null && id === current().currentConversationId) startNewConversation();
    };
    const stopStorage = onStorageChange([STORAGE_KEYS.CONVERSATION_SELECTED], (_key, value) => {
      void (async () => {
        try {
          const record = JSON.parse(value ?? 'null') as { id?: unknown } | null;
          if (typeof record?.id !== 'string' || record.id === '') return;
          const conversation = await getConversationById(record.id);
          if (conversation !== null) loadConversation(conversation);
        } catch (error) {
          console.error('Failed to parse conversation selection:', error);
        }
      })();
    });
    window.addEventListener(CONVERSATION_SELECTED_EVENT, onSelected);
    window.addEventListener(NEW_CONVERSATION_EVENT, onNew);
    window.addEventListener(CONVERSATION_DELETED_EVENT, onDeleted);
    return () => {
      stopStorage();
      window.removeEventListener(CONVERSATION_SELECTED_EVENT, onSelected);
      window.removeEventListener(NEW_CONVERSATION_EVENT, onNew);
      window.removeEventListener(CONVERSATION_DELETED_EVENT, onDeleted);
    };
  }, [current, loadConversation, startNewConversation, update]);

  const isPopoverOpen = state.isLoading || state.response !== '' || state.error !== null || state.keepEngaged;
  const completionPanelVisible = isPopoverOpen && state.completionPanelExpanded;

  // The answer panel's keys, unless the user is typing.
  useEffect(() => {
    if (!completionPanelVisible) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (shouldBypassGlobalKeydown(event)) return;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        const top = event.key === 'ArrowDown' ? ARROW_SCROLL_PX : -ARROW_SCROLL_PX;
        scrollViewportOf(scrollAreaRef.current)?.scrollBy?.({ top, behavior: 'smooth' });
      } else if ((event.ctrlKey || event.metaKey) && event.key === 'k') {
        event.preventDefault();
        update((s) => ({ keepEngaged: !s.keepEngaged }));
        focusInputLater();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [completionPanelVisible, focusInputLater, update]);

  // Follow the answer as it grows, outside conversation mode.
  useEffect(() => {
    if (current().keepEngaged || !getResponseSettings().autoScroll) return;
    const viewport = scrollViewportOf(scrollAreaRef.current);
    viewport?.scrollTo?.({ top: viewport.scrollHeight, behavior: 'smooth' });
  }, [current, state.response]);

  const { micOpen, messageHistoryOpen, isFilesPopoverOpen } = state;
  useEffect(() => {
    void resizeWindow(completionPanelVisible || micOpen || messageHistoryOpen || isFilesPopoverOpen);
  }, [completionPanelVisible, micOpen, messageHistoryOpen, isFilesPopoverOpen, resizeWindow]);

  useEffect(() => {
    shortcuts.registerAudioCallback(() => update((s) => ({ enableVAD: !s.enableVAD })));
    shortcuts.registerInputRef(inputRef);
    shortcuts.registerScreenshotCallback(captureScreenshot);
  }, [captureScreenshot, shortcuts, update]);

  useEffect(() => () => requests.cancel(), [requests]);

  const setters = useFieldSetters(update, COMPLETION_FIELDS);
  const { input: setInput, response: setResponse, enableVAD: setEnableVAD, micOpen: setMicOpen } = setters;
  const { messageHistoryOpen: setMessageHistoryOpen, isFilesPopoverOpen: setIsFilesPopoverOpen } = setters;
  const { keepEngaged: setKeepEngaged } = setters;

  const { changeAttachments: _internal, ...fileOperations } = attachments;

  return {
    ...state,
    setInput,
    setResponse,
    setEnableVAD,
    setMicOpen,
    setMessageHistoryOpen,
    setIsFilesPopoverOpen,
    setKeepEngaged,
    ...fileOperations,
    isPopoverOpen,
    completionPanelVisible,
    setState: replace,
    screenshotConfiguration: settings.screenshotConfiguration,
    setScreenshotConfiguration: settings.setScreenshotConfiguration,
    screenPermissionSettingsLabel: PERMISSION_SETTINGS_LABELS.screen_capture,
    scrollAreaRef,
    inputRef,
    resizeWindow,
    submit,
    cancel,
    reset,
    handleKeyPress,
    handleScreenshotSubmit,
    captureScreenshot,
    handleOpenScreenSettings,
    loadConversation,
    startNewConversation,
    collapseCompletionPanel: () => update({ completionPanelExpanded: false }),
    expandCompletionPanel: () => update({ completionPanelExpanded: true }),
  };
}
