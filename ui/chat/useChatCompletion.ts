/**
 * Continuing a stored conversation from the dashboard's conversation view:
 * the follow-up is shown at once, the answer streams into the open
 * conversation, and the conversation is saved once the answer is complete.
 * Attachments, composition and request handling are those of the overlay's
 * question field.
 */
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { refreshManagedUsageAfterChat } from '../answers/usage';
import { captureToBase64, closeOverlayWindow, startScreenCapture } from '../bridge';
import {
  ensureScreenRecordingAccess,
  PERMISSION_SETTINGS_LABELS,
  SCREEN_RECORDING_PERMISSION_MESSAGE,
} from '../permissions/checks';
import type { ProviderSelection, ProviderTemplate } from '../settings/providers';
import { getResponseSettings } from '../settings/responseSettings';
import type { ScreenshotConfiguration } from '../settings/screenshot';
import {
  generateConversationTitle,
  getConversationById,
  saveConversation,
  type ChatMessage,
  type Conversation,
} from '../stores/conversations';
import { generateMessageId } from '../stores/identifiers';
import {
  AnswerRequests,
  answerFailureText,
  createSaveQueue,
  failureText,
  promptHistory,
  SAVE_FAILED_MESSAGE,
  streamAnswer,
} from './answering';
import {
  buildUserMessageWithAttachments,
  isImageType,
  MAX_FILES,
  MESSAGE_ID_OFFSET,
  screenshotAttachment,
  attachmentTime,
  TOO_MANY_FILES_MESSAGE,
  type AttachedFile,
} from './attachments';
import { CAPTURE_FAILED_MESSAGE, SCREEN_CAPTURE_TIMEOUT_MESSAGE, SCREEN_CAPTURE_TIMEOUT_MS, withTimeout } from './capture';
import {
  useApplyCapturedImage,
  useCaptureSelection,
  useEnterToSubmit,
  useFieldSetters,
  useOpenScreenSettings,
  type CaptureMarks,
  type FieldSetter,
} from './handlers';
import { useStateRecord, type StateRecordReplace } from './stateRecord';
import { useAttachmentOperations, type AttachmentOperations } from './useAttachments';
import { useLater } from './useLater';

export interface SelectedAudioDevices {
  input: { id: string; name: string };
  output: { id: string; name: string };
}

/** What the hook reads from the window's application settings, for the view's screenshot and voice input. */
export interface ChatCompletionSettings {
  /** The selected system prompt; an empty one sends none. */
  systemPrompt: string;
  screenshotConfiguration: ScreenshotConfiguration;
  setScreenshotConfiguration: (configuration: ScreenshotConfiguration) => void;
  selectedSttProvider: ProviderSelection;
  allSttProviders: ProviderTemplate[];
  selectedAudioDevices: SelectedAudioDevices;
}

export interface ChatCompletionState {
  input: string;
  isLoading: boolean;
  error: string | null;
  attachedFiles: AttachedFile[];
  micOpen: boolean;
  isRecording: boolean;
  isFilesPopoverOpen: boolean;
  isScreenshotLoading: boolean;
  screenPermissionBlocked: boolean;
}

const INITIAL_STATE: Readonly<ChatCompletionState> = Object.freeze({
  input: '',
  isLoading: false,
  error: null,
  attachedFiles: [],
  micOpen: false,
  isRecording: false,
  isFilesPopoverOpen: false,
  isScreenshotLoading: false,
  screenPermissionBlocked: false,
});

const FOCUS_DELAY_MS = 100;
const SCROLL_DELAY_MS = 100;
const SCREENSHOT_SUBMIT_DELAY_MS = 100;

type Setter<T> = FieldSetter<T>;

const CHAT_FIELDS = [
  'input',
  'isRecording',
  'micOpen',
  'isFilesPopoverOpen',
] as const satisfies readonly (keyof ChatCompletionState)[];

export interface ChatCompletion extends ChatCompletionState, Omit<AttachmentOperations, 'changeAttachments'> {
  setInput: Setter<string>;
  setState: (next: StateRecordReplace<ChatCompletionState>) => void;
  setIsRecording: Setter<boolean>;
  setMicOpen: Setter<boolean>;
  setIsFilesPopoverOpen: Setter<boolean>;
  screenshotConfiguration: ScreenshotConfiguration;
  setScreenshotConfiguration: (configuration: ScreenshotConfiguration) => void;
  selectedSttProvider: ProviderSelection;
  allSttProviders: ProviderTemplate[];
  selectedAudioDevices: SelectedAudioDevices;
  screenPermissionSettingsLabel: string;
  inputRef: RefObject<HTMLTextAreaElement | null>;
  messagesEndRef: RefObject<HTMLDivElement | null>;
  submit: (text?: string) => Promise<void>;
  cancel: () => void;
  handleKeyPress: (event: KeyboardEvent<HTMLElement>) => void;
  handleScreenshotSubmit: (image: string, prompt?: string) => Promise<void>;
  captureScreenshot: () => Promise<void>;
  handleOpenScreenSettings: () => Promise<void>;
}

/** The compose field takes images only. */
function isPickableChatFile(file: File): boolean {
  return isImageType(file.type);
}

export function useChatCompletion(
  conversationId: string,
  conversation: Conversation | null,
  setConversation: (conversation: Conversation) => void,
  settings: ChatCompletionSettings,
): ChatCompletion {
  const { state, current, update, replace } = useStateRecord<ChatCompletionState>(() => ({ ...INITIAL_STATE }));
  const [requests] = useState(() => new AnswerRequests());
  const [queueSave] = useState(createSaveQueue);
  const later = useLater();
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const messagesEndRef = useRef<HTMLDivElement | null>(null);

  // What the latest render was given, for work already under way.
  const given = useRef({ conversationId, conversation, setConversation, settings });
  useEffect(() => {
    given.current = { conversationId, conversation, setConversation, settings };
  });

  const screenshot = useRef<CaptureMarks>({ inProgress: false, selectionHandled: false });
  const selectionTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clearSelectionTimer = useCallback(() => {
    if (selectionTimer.current !== null) clearTimeout(selectionTimer.current);
    selectionTimer.current = null;
  }, []);

  const attachments = useAttachmentOperations({ current, update }, isPickableChatFile);
  const { changeAttachments } = attachments;

  const scrollToEnd = useCallback(() => {
    if (getResponseSettings().autoScroll) messagesEndRef.current?.scrollIntoView?.({ behavior: 'smooth' });
  }, []);

  const submit = useCallback(
    async (text?: string) => {
      const before = current();
      const question = text ?? before.input;
      if (question.trim() === '' || before.isLoading) return;
      if (!requests.acceptSubmit()) return;
      if (text !== undefined) update({ input: text });
      const request = requests.begin();
      try {
        const { conversationId: id, conversation: shown, setConversation: show } = given.current;
        const earlier = shown?.messages ?? [];
        const { userMessage, imagesBase64 } = buildUserMessageWithAttachments(question, before.attachedFiles);
        const time = Date.now();
        const answerTime = time + MESSAGE_ID_OFFSET;
        const userEntry: ChatMessage = {
          id: generateMessageId('user', time),
          role: 'user',
          content: userMessage,
          timestamp: time,
        };
        const assistantEntry = (answer: string): ChatMessage => ({
          id: generateMessageId('assistant', answerTime),
          role: 'assistant',
          content: answer,
          timestamp: answerTime,
        });
        // The view shows the question at once; without a conversation it gets a provisional one.
        const base: Conversation = shown ?? {
          id,
          title: generateConversationTitle(question),
          messages: [],
          createdAt: time,
          updatedAt: time,
        };
        show({ ...base, messages: [...earlier, userEntry] });
        update({ input: '', isLoading: true, error: null });
        changeAttachments(() => []);
        later(scrollToEnd, SCROLL_DELAY_MS);

        const outcome = await streamAnswer({
          mode: 'chat',
          request,
          systemPrompt: given.current.settings.systemPrompt,
          history: promptHistory(earlier),
          userMessage,
          imagesBase64,
          onAnswer: (answer) => {
            show({ ...base, messages: [...earlier, userEntry, assistantEntry(answer)] });
            scrollToEnd();
          },
        });
        if (outcome.status === 'dropped') return;
        if (outcome.status === 'failed') {
          // Nothing is saved: the view keeps the question and any partial answer until it reloads.
          update({ isLoading: false, error: outcome.error });
          return;
        }
        update({ isLoading: false });
        later(() => inputRef.current?.focus(), FOCUS_DELAY_MS);
        if (outcome.answer === '') return;
        void refreshManagedUsageAfterChat();

        const messages = [...earlier, userEntry, assistantEntry(outcome.answer)];
        await queueSave(async () => {
          let stored: Conversation | null = null;
          try {
            stored = await getConversationById(id);
          } catch (error) {
            console.error('Failed to get existing conversation:', error);
          }
          try {
            await saveConversation({
              id,
              title: stored?.title || shown?.title || generateConversationTitle(question),
              messages,
              createdAt: stored?.createdAt ?? shown?.createdAt ?? time,
              updatedAt: time,
            });
            const saved = await getConversationById(id);
            if (saved !== null) show(saved);
          } catch (error) {
            console.error('Failed to save conversation:', error);
            update({ error: SAVE_FAILED_MESSAGE });
          }
        });
      } catch (failure) {
        if (!request.isLive()) return;
        update({ isLoading: false, error: answerFailureText(failure) });
      }
    },
    [changeAttachments, current, later, queueSave, requests, scrollToEnd, update],
  );

  const handleScreenshotSubmit = useCallback(
    async (image: string, prompt?: string) => {
      try {
        if (current().attachedFiles.length >= MAX_FILES) {
          update({ error: TOO_MANY_FILES_MESSAGE });
          return;
        }
        changeAttachments((files) => [...files, screenshotAttachment(image, attachmentTime(files))]);
        if (prompt === undefined || prompt === '') return;
        // The question goes through the ordinary submit, with the screenshot attached.
        update({ input: prompt });
        later(() => void submit(prompt), SCREENSHOT_SUBMIT_DELAY_MS);
      } catch (failure) {
        console.error('Failed to process screenshot:', failure);
        update({ error: failureText(failure, 'An error occurred processing screenshot') });
      }
    },
    [changeAttachments, current, later, submit, update],
  );

  const applyCapturedImage = useApplyCapturedImage(handleScreenshotSubmit);

  const captureScreenshot = useCallback(async () => {
    const configuration = given.current.settings.screenshotConfiguration;
    const marks = screenshot.current;
    marks.inProgress = true;
    update({ isScreenshotLoading: true, screenPermissionBlocked: false });
    try {
      if (!(await ensureScreenRecordingAccess({ openSettingsIfDenied: false }))) {
        update({ screenPermissionBlocked: true, error: SCREEN_RECORDING_PERMISSION_MESSAGE, isScreenshotLoading: false });
        marks.inProgress = false;
        return;
      }
      if (configuration.enabled) {
        const image = await withTimeout(captureToBase64(), SCREEN_CAPTURE_TIMEOUT_MS, SCREEN_CAPTURE_TIMEOUT_MESSAGE);
        await applyCapturedImage(image, configuration);
        marks.inProgress = false;
        return;
      }
      marks.selectionHandled = false;
      clearSelectionTimer();
      selectionTimer.current = setTimeout(() => {
        selectionTimer.current = null;
        if (!marks.inProgress) return;
        marks.inProgress = false;
        update({ isScreenshotLoading: false, error: SCREEN_CAPTURE_TIMEOUT_MESSAGE });
        // The selection windows cover every monitor: they go with the time-out.
        closeOverlayWindow().catch((error: unknown) => console.error('Failed to close the area selection:', error));
      }, SCREEN_CAPTURE_TIMEOUT_MS);
      await startScreenCapture();
    } catch (failure) {
      // A rejected command gives a plain text, which gets the general message.
      update({ error: failure instanceof Error ? failure.message : CAPTURE_FAILED_MESSAGE, isScreenshotLoading: false });
      clearSelectionTimer();
      marks.selectionHandled = false;
      marks.inProgress = false;
    } finally {
      if (configuration.enabled) update({ isScreenshotLoading: false });
    }
  }, [applyCapturedImage, clearSelectionTimer, update]);

  useCaptureSelection({
    marks: () => screenshot.current,
    apply: (image) => applyCapturedImage(image, given.current.settings.screenshotConfiguration),
    stopLoading: () => update({ isScreenshotLoading: false }),
    later,
    onSettled: clearSelectionTimer,
  });

  const cancel = useCallback(() => {
    requests.cancel();
    update({ isLoading: false });
  }, [requests, update]);

  const handleOpenScreenSettings = useOpenScreenSettings(update);
  const handleKeyPress = useEnterToSubmit(current, submit);

  useEffect(
    () => () => {
      requests.cancel();
      clearSelectionTimer();
    },
    [clearSelectionTimer, requests],
  );

  const fields = useFieldSetters(update, CHAT_FIELDS);
  const setters = {
    setInput: fields.input,
    setIsRecording: fields.isRecording,
    setMicOpen: fields.micOpen,
    setIsFilesPopoverOpen: fields.isFilesPopoverOpen,
  };

  const { changeAttachments: _internal, ...fileOperations } = attachments;

  return {
    ...state,
    ...setters,
    ...fileOperations,
    setState: replace,
    screenshotConfiguration: settings.screenshotConfiguration,
    setScreenshotConfiguration: settings.setScreenshotConfiguration,
    selectedSttProvider: settings.selectedSttProvider,
    allSttProviders: settings.allSttProviders,
    selectedAudioDevices: settings.selectedAudioDevices,
    screenPermissionSettingsLabel: PERMISSION_SETTINGS_LABELS.screen_capture,
    inputRef,
    messagesEndRef,
    submit,
    cancel,
    handleKeyPress,
    handleScreenshotSubmit,
    captureScreenshot,
    handleOpenScreenSettings,
  };
}
