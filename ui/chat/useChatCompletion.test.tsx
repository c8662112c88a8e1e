import { act, renderHook, waitFor } from '@testing-library/react';
import type { ChangeEvent } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MANAGED_AI_ERRORS } from '../answers/managed';
import type { ScreenshotConfiguration } from '../settings/screenshot';
import { getConversationById, saveConversation, type Conversation } from '../stores/conversations';
import { pickedImages } from '../testing/attachments';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import { SCREEN_CAPTURE_TIMEOUT_MESSAGE } from './capture';
import { useChatCompletion, type ChatCompletionSettings } from './useChatCompletion';

const ANSWER = 'I would start by clarifying the requirements.';

let backend: BackendStandIn;

beforeEach(() => {
  backend = installBackendStandIn();
  for (const level of ['error', 'warn', 'info', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function settle() {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
}

const stored: Conversation = {
  id: 'conv_1_abc',
  title: 'Arrays',
  messages: [
    { id: 'msg_1000_user', role: 'user', content: 'What is an array?', timestamp: 1000 },
    { id: 'msg_1001_assistant', role: 'assistant', content: 'A list.', timestamp: 1001 },
  ],
  createdAt: 1000,
  updatedAt: 1001,
};

function settings(screenshot: Partial<ScreenshotConfiguration> = {}): ChatCompletionSettings {
  return {
    systemPrompt: '',
    screenshotConfiguration: { mode: 'manual', autoPrompt: 'What is on screen?', enabled: true, ...screenshot },
    setScreenshotConfiguration: vi.fn(),
    selectedSttProvider: { provider: '', variables: {} },
    allSttProviders: [],
    selectedAudioDevices: { input: { id: '', name: '' }, output: { id: '', name: '' } },
  };
}

/** Mounts the hook as the conversation view does, the view's conversation kept in `view.shown`. */
async function mount(conversation: Conversation | null, given: ChatCompletionSettings = settings()) {
  const view = { shown: conversation, history: [] as Conversation[] };
  const setConversation = vi.fn((next: Conversation) => {
    view.shown = next;
    view.history.push(next);
  });
  const hook = renderHook(() => useChatCompletion(conversation?.id ?? 'conv_new', view.shown, setConversation, given));
  await act(settle);
  return { ...hook, view };
}

function lastRequest() {
  const body = backend.callsOf('chat_stream_via_backend').at(-1)?.requestBody as {
    messages: { role: string; content: unknown }[];
  };
  const content = body.messages.at(-1)?.content as { type: string; text?: string; image_url?: { url: string } }[];
  return {
    text: content.find((p) => p.type === 'text')?.text,
    images: content.filter((p) => p.type === 'image_url').map((p) => p.image_url?.url),
    history: body.messages.slice(0, -1).filter((m) => m.role !== 'system'),
  };
}

describe('continuing a conversation', () => {
  it('shows the question at once and saves four messages in order, the answer 1 ms after the question', async () => {
    await saveConversation(stored);
    const { result, view } = await mount(stored);
    await act(() => result.current.submit('And a linked list?'));

    const [shownFirst] = view.history;
    expect(shownFirst?.messages.map((m) => m.content)).toEqual(['What is an array?', 'A list.', 'And a linked list?']);
    expect(lastRequest()).toEqual({
      text: 'And a linked list?',
      images: [],
      history: [
        { role: 'user', content: 'What is an array?' },
        { role: 'assistant', content: 'A list.' },
      ],
    });

    const saved = await getConversationById(stored.id);
    expect(saved?.title).toBe('Arrays');
    expect(saved?.createdAt).toBe(1000);
    const [, , question, answer] = saved?.messages ?? [];
    expect(saved?.messages.map((m) => m.content)).toEqual(['What is an array?', 'A list.', 'And a linked list?', ANSWER]);
    const time = question?.timestamp ?? 0;
    expect(answer).toMatchObject({ id: `msg_${time + 1}_assistant`, timestamp: time + 1 });
    expect(question?.id).toBe(`msg_${time}_user`);
    expect(saved?.updatedAt).toBe(time + 1);
    // The view ends on the conversation as stored.
    expect(view.shown).toEqual(saved);
    expect(result.current).toMatchObject({ isLoading: false, error: null, input: '' });
  });

  it('stores a question with an attached text file with its block', async () => {
    await saveConversation(stored);
    const { result } = await mount(stored);
    await act(() => result.current.handleScreenshotSubmit('cGljdHVyZQ=='));
    const notes = { id: '1', name: 'notes.txt', type: 'text/plain', base64: btoa('Big-O matters'), size: 13 };
    act(() => result.current.setState((s) => ({ ...s, attachedFiles: [...s.attachedFiles, notes] })));
    await act(() => result.current.submit('Which is faster?'));
    const composed = 'Which is faster?\n\n[Attached files]\n--- notes.txt ---\nBig-O matters';
    expect(lastRequest()).toMatchObject({ text: composed, images: ['data:image/png;base64,cGljdHVyZQ=='] });
    expect((await getConversationById(stored.id))?.messages[2]?.content).toBe(composed);
    expect(result.current.attachedFiles).toEqual([]);
  });

  it('a failed answer leaves the stored conversation as it was', async () => {
    await saveConversation(stored);
    backend.handle('chat_stream_via_backend', () => {
      throw 'Failed to make chat request: Connection refused';
    });
    const { result, view } = await mount(stored);
    await act(() => result.current.submit('And a tree?'));
    expect(result.current).toMatchObject({ isLoading: false, error: MANAGED_AI_ERRORS.network });
    expect(await getConversationById(stored.id)).toEqual(stored);
    // The view keeps the question until it reloads.
    expect(view.shown?.messages).toHaveLength(3);
  });

  it('a conversation not yet stored is saved under its question as title', async () => {
    const { result, view } = await mount(null);
    await act(() => result.current.submit('  First words '));
    const saved = await getConversationById('conv_new');
    expect(saved?.title).toBe('First words');
    expect(saved?.messages.map((m) => m.role)).toEqual(['user', 'assistant']);
    expect(view.shown).toEqual(saved);
  });

  it('the picker takes images only, six at most', async () => {
    const { result } = await mount(stored);
    const files = [new File(['t'], 'notes.txt', { type: 'text/plain' }), ...pickedImages(8)];
    const target = { files, value: 'x' };
    act(() => result.current.handleFileSelect({ target } as unknown as ChangeEvent<HTMLInputElement>));
    await waitFor(() => expect(result.current.attachedFiles).toHaveLength(6));
    expect(result.current.attachedFiles.every((f) => f.type === 'image/png')).toBe(true);
    expect(target.value).toBe('');
  });
});

describe('screenshots', () => {
  it('in auto mode sends the picture with the auto prompt through the ordinary submit', async () => {
    await saveConversation(stored);
    const { result } = await mount(stored, settings({ mode: 'auto' }));
    await act(() => result.current.captureScreenshot());
    expect(result.current.input).toBe('What is on screen?');
    await waitFor(() => expect(backend.callsOf('chat_stream_via_backend')).toHaveLength(1));
    expect(lastRequest()).toMatchObject({
      text: 'What is on screen?',
      images: [`data:image/png;base64,${backend.state.screenshot}`],
    });
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect((await getConversationById(stored.id))?.messages).toHaveLength(4);
    expect(result.current.isScreenshotLoading).toBe(false);
  });

  it('in area-selection mode gives up after 20 s, closes the selection windows and ignores a late selection', async () => {
    vi.useFakeTimers();
    const { result } = await mount(stored, settings({ enabled: false }));
    await act(() => result.current.captureScreenshot());
    expect(backend.callsOf('start_screen_capture')).toHaveLength(1);
    expect(result.current.isScreenshotLoading).toBe(true);

    await act(() => vi.advanceTimersByTimeAsync(19_999));
    expect(result.current.isScreenshotLoading).toBe(true);
    expect(backend.callsOf('close_overlay_window')).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(result.current).toMatchObject({ isScreenshotLoading: false, error: SCREEN_CAPTURE_TIMEOUT_MESSAGE });
    expect(backend.callsOf('close_overlay_window')).toHaveLength(1);

    act(() => backend.emitFromBackend('captured-selection', 'late'));
    expect(result.current.attachedFiles).toEqual([]);
  });

  it('a selection in time is attached once and stops the timer', async () => {
    vi.useFakeTimers();
    const { result } = await mount(stored, settings({ enabled: false }));
    await act(() => result.current.captureScreenshot());
    act(() => backend.emitFromBackend('captured-selection', 'area'));
    act(() => backend.emitFromBackend('captured-selection', 'area again'));
    expect(result.current.attachedFiles.map((f) => f.base64)).toEqual(['area']);
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(result.current).toMatchObject({ isScreenshotLoading: false, error: null });
    expect(backend.callsOf('close_overlay_window')).toEqual([]);
  });

  it('a window capture that takes over 20 s times out', async () => {
    vi.useFakeTimers();
    backend.handle('capture_to_base64', () => new Promise(() => {}));
    const { result } = await mount(stored);
    act(() => void result.current.captureScreenshot());
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(result.current).toMatchObject({ isScreenshotLoading: false, error: SCREEN_CAPTURE_TIMEOUT_MESSAGE });
  });

  it('a refused capture shows the general text, with no fallback to area selection', async () => {
    backend.handle('capture_to_base64', () => {
      throw 'Could not capture an app window. (No capturable windows found)';
    });
    const { result } = await mount(stored);
    await act(() => result.current.captureScreenshot());
    expect(result.current).toMatchObject({
      isScreenshotLoading: false,
      error: 'Failed to capture screenshot. Please try again.',
    });
    expect(backend.callsOf('start_screen_capture')).toEqual([]);
  });

  it('refuses a seventh file', async () => {
    const { result } = await mount(stored);
    for (let i = 0; i < 7; i++) await act(() => result.current.handleScreenshotSubmit(`img${i}`));
    expect(result.current.attachedFiles).toHaveLength(6);
    expect(result.current.error).toBe('You can only upload 6 files');
  });
});
