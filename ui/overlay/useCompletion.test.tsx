import { act, renderHook, waitFor } from '@testing-library/react';
import type { ChangeEvent, ClipboardEvent, KeyboardEvent } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HALVORE_QUOTA_EXCEEDED_EVENT, MANAGED_AI_ERRORS } from '../answers/managed';
import { SCREEN_RECORDING_PERMISSION_MESSAGE } from '../permissions/checks';
import type { ScreenshotConfiguration } from '../settings/screenshot';
import { getAllConversations, getConversationById, saveConversation, type Conversation } from '../stores/conversations';
import { pickedImages } from '../testing/attachments';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import { NO_WINDOW_MESSAGE } from './captureFailure';
import { setInterviewScreenshotDelegate } from './screenshotFlow';
import { resetGlobalShortcutsForTests } from './shortcuts';
import { useCompletion, type CompletionSettings } from './useCompletion';

// The back end's words when no window could be captured.
const NO_WINDOWS =
  'Could not capture an app window. Click the app with your interview question (Chrome, VS Code, etc.), then press Screenshot. (No capturable windows found)';
const ANSWER = 'I would start by clarifying the requirements.';

let backend: BackendStandIn;

beforeEach(() => {
  resetGlobalShortcutsForTests();
  backend = installBackendStandIn({
    commands: {
      // Enough of the window for the overlay's resizes; no monitor, so no re-centring.
      'plugin:window|outer_position': () => ({ x: 0, y: 54 }),
      'plugin:window|outer_size': () => ({ width: 600, height: 100 }),
      'plugin:window|current_monitor': () => null,
    },
  });
  // What the tests do not look at: the window resizes and the permission and analytics logs.
  for (const level of ['error', 'warn', 'info', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  setInterviewScreenshotDelegate(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function settle() {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
}

function settings(screenshot: Partial<ScreenshotConfiguration> = {}): CompletionSettings {
  return {
    systemPrompt: '',
    screenshotConfiguration: { mode: 'manual', autoPrompt: 'What is on screen?', enabled: true, ...screenshot },
    setScreenshotConfiguration: vi.fn(),
  };
}

async function mount(given: CompletionSettings = settings()) {
  const view = renderHook((props: CompletionSettings) => useCompletion(props), { initialProps: given });
  await act(settle);
  return view;
}

/** The question text and image count of each answer request, in order. */
function askedQuestions() {
  return backend.callsOf('chat_stream_via_backend').map((args) => {
    const body = args.requestBody as { messages: { role: string; content: unknown }[] };
    const last = body.messages.at(-1)?.content as { type: string; text?: string }[];
    return {
      text: last.find((p) => p.type === 'text')?.text,
      images: last.filter((p) => p.type === 'image_url').length,
      history: body.messages.slice(0, -1).filter((m) => m.role !== 'system').length,
    };
  });
}

/**
 * Answers requests by hand: each call emits `chunks` under its request id and
 * stays open until the test finishes it.
 */
function heldAnswers() {
  const open: { requestId: string; finish: () => void; fail: (text: string) => void }[] = [];
  backend.handle('chat_stream_via_backend', (args) => {
    const requestId = String(args.requestId);
    return new Promise((resolve, reject) => {
      open.push({
        requestId,
        finish: () => {
          backend.emitFromBackend('chat_stream_complete', { requestId, text: '' });
          resolve('');
        },
        fail: (text) => reject(text),
      });
    });
  });
  const chunk = (i: number, text: string) =>
    act(async () => {
      backend.emitFromBackend('chat_stream_chunk', { requestId: open[i]?.requestId, text });
      await settle();
    });
  return { open, chunk };
}

const fileEvent = (files: File[]) => {
  const target = { files, value: 'C:\\fakepath\\x' };
  return { event: { target } as unknown as ChangeEvent<HTMLInputElement>, target };
};

describe('typed questions', () => {
  it('streams the answer, stores the exchange as a new conversation and clears the field', async () => {
    const { result } = await mount();
    act(() => result.current.setInput('  What is a closure?'));
    await act(() => result.current.submit());

    expect(result.current).toMatchObject({ response: ANSWER, isLoading: false, error: null, input: '' });
    expect(askedQuestions()).toEqual([{ text: 'What is a closure?', images: 0, history: 0 }]);
    const id = result.current.currentConversationId ?? '';
    expect(id).toMatch(/^conv_\d+_[0-9a-z]{0,9}$/);
    const stored = await getConversationById(id);
    expect(stored?.title).toBe('What is a closure?');
    const [question, answer] = stored?.messages ?? [];
    expect(question).toMatchObject({ role: 'user', content: '  What is a closure?' });
    expect(answer).toMatchObject({ role: 'assistant', content: ANSWER, timestamp: question?.timestamp });
    expect(answer?.id).toBe(`msg_${(question?.timestamp ?? 0) + 1}_assistant`);
    expect(result.current.conversationHistory).toEqual(stored?.messages);
    // The usage is refreshed after an answer.
    expect(backend.callsOf('fetch_usage')).toHaveLength(1);
  });

  it('continues the conversation, and after a new conversation starts another one', async () => {
    const { result } = await mount();
    await act(() => result.current.submit('First question'));
    const first = result.current.currentConversationId;
    vi.spyOn(Date, 'now').mockReturnValue(Date.now() + 1000);
    await act(() => result.current.submit('Second question'));
    expect(result.current.currentConversationId).toBe(first);
    expect(askedQuestions()[1]).toMatchObject({ text: 'Second question', history: 2 });
    const stored = await getConversationById(first ?? '');
    expect(stored?.title).toBe('First question');
    expect(stored?.messages.map((m) => m.content)).toEqual(['First question', ANSWER, 'Second question', ANSWER]);

    act(() => window.dispatchEvent(new Event('newConversation')));
    expect(result.current).toMatchObject({ currentConversationId: null, conversationHistory: [], response: '' });
    vi.spyOn(Date, 'now').mockReturnValue(Date.now() + 2000);
    await act(() => result.current.submit('Third question'));
    expect(result.current.currentConversationId).not.toBe(first);
    expect(result.current.currentConversationId).toMatch(/^conv_/);
    expect((await getAllConversations()).map((c) => c.title).sort()).toEqual(['First question', 'Third question']);
  });

  it('an exchange answered while the previous one is still being saved joins the same conversation', async () => {
    const execute = backend.sql.execute.bind(backend.sql);
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    backend.handle('plugin:sql|execute', async (args) => {
      if (String(args.query).startsWith('INSERT INTO conversations')) await held;
      return execute(String(args.db), String(args.query), args.values as unknown[]);
    });
    const { result } = await mount();
    act(() => void result.current.submit('First'));
    await waitFor(() => expect(result.current).toMatchObject({ response: ANSWER, isLoading: false }));
    vi.spyOn(Date, 'now').mockReturnValue(Date.now() + 1000);
    const second = act(() => result.current.submit('Second'));
    await waitFor(() => expect(backend.callsOf('chat_stream_via_backend')).toHaveLength(2));
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    await act(settle);
    release();
    await second;
    await waitFor(() => expect(result.current.conversationHistory).toHaveLength(4));
    const all = await getAllConversations();
    expect(all.map((c) => c.messages.map((m) => m.content))).toEqual([['First', ANSWER, 'Second', ANSWER]]);
  });

  it('accepts a submit 600 ms after the last accepted one, none while an answer loads, and one after cancel', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const { open, chunk } = heldAnswers();
    const { result } = await mount();
    const at = (ms: number) => vi.setSystemTime(new Date(1_700_000_000_000 + ms));

    at(0);
    act(() => void result.current.submit('one'));
    await act(settle);
    expect(open).toHaveLength(1);
    at(700);
    act(() => void result.current.submit('while loading'));
    await act(settle);
    expect(open).toHaveLength(1);

    act(() => result.current.cancel());
    expect(result.current.isLoading).toBe(false);
    // The cancelled request's late chunks change nothing.
    await chunk(0, 'late');
    expect(result.current.response).toBe('');
    expect(backend.callsOf('cancel_chat_stream')).toContainEqual({ requestId: open[0]?.requestId });

    act(() => void result.current.submit('two'));
    await act(settle);
    expect(open).toHaveLength(2);
    act(() => result.current.cancel());
    at(1299);
    act(() => void result.current.submit('too soon'));
    at(1300);
    act(() => void result.current.submit('   '));
    await act(settle);
    expect(open).toHaveLength(2);
    act(() => void result.current.submit('three'));
    await act(settle);
    expect(open).toHaveLength(3);
  });

  it('sends attached images and text blocks, but stores the question as typed', async () => {
    const { result } = await mount();
    const text = new File(['Use a hash map.'], 'hint.md', { type: '' });
    const image = new File(['png'], 'board.png', { type: 'image/png' });
    const { event, target } = fileEvent([text, image, new File(['%PDF'], 'cv.pdf', { type: 'application/pdf' })]);
    act(() => result.current.handleFileSelect(event));
    expect(target.value).toBe('');
    await waitFor(() => expect(result.current.attachedFiles).toHaveLength(2));
    expect(result.current.attachedFiles.map((f) => [f.name, f.type, f.size])).toEqual([
      ['hint.md', '', 15],
      ['board.png', 'image/png', 3],
    ]);

    await act(() => result.current.submit('Solve it'));
    expect(askedQuestions()).toEqual([
      { text: 'Solve it\n\n[Attached files]\n--- hint.md ---\nUse a hash map.', images: 1, history: 0 },
    ]);
    expect(result.current.attachedFiles).toEqual([]);
    expect(result.current.conversationHistory[0]?.content).toBe('Solve it');
  });

  it('adds at most six files, and a question with only attachments cannot be sent', async () => {
    const { result } = await mount();
    act(() => result.current.handleFileSelect(fileEvent(pickedImages(2)).event));
    await waitFor(() => expect(result.current.attachedFiles).toHaveLength(2));
    act(() => result.current.handleFileSelect(fileEvent(pickedImages(10)).event));
    await waitFor(() => expect(result.current.attachedFiles).toHaveLength(6));
    expect(new Set(result.current.attachedFiles.map((f) => f.id)).size).toBe(6);

    await act(() => result.current.submit());
    expect(backend.callsOf('chat_stream_via_backend')).toEqual([]);

    act(() => result.current.setIsFilesPopoverOpen(true));
    act(() => result.current.removeFile(result.current.attachedFiles[0]?.id ?? ''));
    expect(result.current.attachedFiles).toHaveLength(5);
    expect(result.current.isFilesPopoverOpen).toBe(true);
    act(() => result.current.clearFiles());
    expect(result.current.isFilesPopoverOpen).toBe(false);
  });

  it('attaches pasted images instead of pasting them; a text paste goes on as usual', async () => {
    const { result } = await mount();
    const paste = (...items: { type: string; file?: File }[]) => {
      const event = {
        clipboardData: { items: items.map((i) => ({ type: i.type, getAsFile: () => i.file ?? null })) },
        preventDefault: vi.fn(),
      };
      act(() => result.current.handlePaste(event as unknown as ClipboardEvent<HTMLElement>));
      return event.preventDefault;
    };
    expect(paste({ type: 'text/plain' })).not.toHaveBeenCalled();
    expect(result.current.attachedFiles).toEqual([]);
    expect(paste({ type: 'image/png', file: new File(['p'], 'image.png', { type: 'image/png' }) })).toHaveBeenCalled();
    await waitFor(() => expect(result.current.attachedFiles.map((f) => f.name)).toEqual(['image.png']));
  });

  it('Enter sends, Shift+Enter makes a new line', async () => {
    const { result } = await mount();
    const press = (key: string, shiftKey = false) => {
      const event = { key, shiftKey, preventDefault: vi.fn() };
      act(() => result.current.handleKeyPress(event as unknown as KeyboardEvent<HTMLElement>));
      return event.preventDefault;
    };
    act(() => result.current.setInput('Hello'));
    expect(press('Enter', true)).not.toHaveBeenCalled();
    expect(press('Enter')).toHaveBeenCalled();
    await waitFor(() => expect(result.current.response).toBe(ANSWER));
  });
});

describe('failures', () => {
  it.each([
    ['an upstream outage', 'Server error: 503 upstream', MANAGED_AI_ERRORS.upstream],
    ['an unknown failure', 'boom', MANAGED_AI_ERRORS.generic],
  ])('%s shows its text and stores nothing', async (_, rejection, text) => {
    backend.handle('chat_stream_via_backend', () => {
      throw rejection;
    });
    const { result } = await mount();
    await act(() => result.current.submit('Why?'));
    expect(result.current).toMatchObject({ isLoading: false, error: text, input: 'Why?', currentConversationId: null });
    expect(await getAllConversations()).toEqual([]);
  });

  it('a used-up quota opens the quota dialog and shows no error', async () => {
    backend.handle('chat_stream_via_backend', () => {
      throw 'Server error (402 Payment Required): quota_exceeded';
    });
    const quota = vi.fn();
    window.addEventListener(HALVORE_QUOTA_EXCEEDED_EVENT, quota);
    const { result } = await mount();
    await act(() => result.current.submit('Why?'));
    window.removeEventListener(HALVORE_QUOTA_EXCEEDED_EVENT, quota);
    expect(quota).toHaveBeenCalledTimes(1);
    expect(result.current).toMatchObject({ isLoading: false, error: null });
  });

  it('a failed save keeps the answer on screen and the history as it was', async () => {
    const execute = backend.sql.execute.bind(backend.sql);
    backend.handle('plugin:sql|execute', (args) => {
      if (String(args.query).startsWith('INSERT INTO conversations')) throw 'disk I/O error';
      return execute(String(args.db), String(args.query), args.values as unknown[]);
    });
    const { result } = await mount();
    await act(() => result.current.submit('Why?'));
    expect(result.current).toMatchObject({
      response: ANSWER,
      error: 'Failed to save conversation. Please try again.',
      conversationHistory: [],
      currentConversationId: null,
    });
  });
});

describe('screenshots', () => {
  it('in manual mode attaches the picture; in auto mode asks about it with the auto prompt', async () => {
    const { result, rerender } = await mount();
    await act(() => result.current.captureScreenshot());
    expect(result.current.attachedFiles).toMatchObject([
      { type: 'image/png', base64: backend.state.screenshot, size: backend.state.screenshot.length },
    ]);
    expect(result.current.attachedFiles[0]?.name).toBe(`screenshot_${result.current.attachedFiles[0]?.id}.png`);
    expect(result.current.isScreenshotLoading).toBe(false);
    expect(backend.callsOf('chat_stream_via_backend')).toEqual([]);

    rerender(settings({ mode: 'auto' }));
    await act(() => result.current.captureScreenshot());
    await waitFor(() => expect(result.current.conversationHistory).toHaveLength(2));
    expect(askedQuestions()).toEqual([{ text: 'What is on screen?', images: 1, history: 0 }]);
    expect(result.current.conversationHistory[0]?.content).toBe('What is on screen?');
    expect(result.current.input).toBe('');
    // The attached picture stays for the next typed question.
    expect(result.current.attachedFiles).toHaveLength(1);
  });

  it('refuses a seventh file', async () => {
    const { result } = await mount();
    for (let i = 0; i < 6; i++) await act(() => result.current.handleScreenshotSubmit(`img${i}`));
    await act(() => result.current.handleScreenshotSubmit('one more', 'Explain'));
    expect(result.current.attachedFiles).toHaveLength(6);
    expect(result.current.error).toBe('You can only upload 6 files');
    expect(backend.callsOf('chat_stream_via_backend')).toEqual([]);
  });

  it('goes to a running interview instead of a typed request', async () => {
    const submit = vi.fn(async () => {});
    setInterviewScreenshotDelegate({ isActive: () => true, submit });
    const { result } = await mount(settings({ mode: 'auto' }));
    await act(() => result.current.captureScreenshot());
    await waitFor(() => expect(submit).toHaveBeenCalledWith(backend.state.screenshot, 'What is on screen?'));
    expect(backend.callsOf('chat_stream_via_backend')).toEqual([]);
    expect(result.current.attachedFiles).toEqual([]);
  });

  it('a screenshot question supersedes a typed answer still loading', async () => {
    const { open, chunk } = heldAnswers();
    const { result } = await mount();
    act(() => void result.current.submit('typed'));
    await act(settle);
    await chunk(0, 'typed answer ');
    expect(result.current.response).toBe('typed answer ');

    act(() => void result.current.handleScreenshotSubmit('shot', 'Explain this'));
    await act(settle);
    expect(open).toHaveLength(2);
    await chunk(0, 'leaked');
    await chunk(1, 'Screen answer');
    await act(async () => open[1]?.finish());
    await waitFor(() => expect(result.current.conversationHistory).toHaveLength(2));
    expect(result.current.response).toBe('Screen answer');
    expect(result.current.conversationHistory.map((m) => m.content)).toEqual(['Explain this', 'Screen answer']);
    expect(backend.callsOf('cancel_chat_stream')).toContainEqual({ requestId: open[0]?.requestId });
  });

  it('without screen access shows the permission message and takes nothing', async () => {
    backend.handle('probe_screen_capture_access', () => false);
    const { result } = await mount();
    await act(() => result.current.captureScreenshot());
    expect(result.current).toMatchObject({
      screenPermissionBlocked: true,
      error: SCREEN_RECORDING_PERMISSION_MESSAGE,
      isScreenshotLoading: false,
    });
    expect(backend.callsOf('capture_to_base64')).toEqual([]);
    expect(result.current.screenPermissionSettingsLabel).toBe('Open Screen Recording Settings');
  });

  it('with no window to capture lets the user select an area, and takes the selection once', async () => {
    backend.handle('capture_to_base64', () => {
      throw NO_WINDOWS;
    });
    const { result } = await mount(settings({ mode: 'auto' }));
    await act(() => result.current.captureScreenshot());
    expect(backend.callsOf('start_screen_capture')).toHaveLength(1);
    expect(result.current).toMatchObject({ error: null, isScreenshotLoading: true });

    act(() => backend.emitFromBackend('captured-selection', 'area'));
    act(() => backend.emitFromBackend('captured-selection', 'again'));
    expect(result.current.isScreenshotLoading).toBe(false);
    await waitFor(() => expect(result.current.conversationHistory).toHaveLength(2));
    expect(askedQuestions()).toEqual([{ text: 'What is on screen?', images: 1, history: 0 }]);
    const body = backend.callsOf('chat_stream_via_backend')[0]?.requestBody as { messages: { content: unknown }[] };
    expect(JSON.stringify(body.messages.at(-1))).toContain('data:image/png;base64,area');
  });

  it('in area-selection mode opens the selection; closing it ends the loading state', async () => {
    const { result } = await mount(settings({ enabled: false }));
    // A selection this window did not ask for is not its business.
    act(() => backend.emitFromBackend('captured-selection', 'stray'));
    expect(result.current.attachedFiles).toEqual([]);

    await act(() => result.current.captureScreenshot());
    expect(backend.callsOf('capture_to_base64')).toEqual([]);
    expect(backend.callsOf('start_screen_capture')).toHaveLength(1);
    expect(result.current.isScreenshotLoading).toBe(true);
    act(() => backend.emitFromBackend('capture-closed', null));
    expect(result.current.isScreenshotLoading).toBe(false);
    act(() => backend.emitFromBackend('captured-selection', 'late'));
    expect(result.current.attachedFiles).toEqual([]);
  });

  it.each([
    ['a failed window capture', 'capture_to_base64', true, 'Failed to capture screenshot. Please try again.'],
    ['a failed selection start', 'start_screen_capture', false, 'Failed to capture screenshot. Please try again.'],
  ])('%s shows the general text and ends the loading state', async (_, cmd, enabled, text) => {
    backend.handle(cmd, () => {
      throw 'Failed to capture window: gone';
    });
    const { result } = await mount(settings({ enabled }));
    await act(() => result.current.captureScreenshot());
    expect(result.current).toMatchObject({ error: text, isScreenshotLoading: false, screenPermissionBlocked: false });
  });

  it('a failed capture with no window and no fallback possible names the missing window', async () => {
    backend.handle('capture_to_base64', () => {
      throw NO_WINDOWS;
    });
    backend.handle('start_screen_capture', () => {
      throw 'window enumeration is returning zero windows';
    });
    const { result } = await mount();
    await act(() => result.current.captureScreenshot());
    expect(result.current).toMatchObject({ error: NO_WINDOW_MESSAGE, isScreenshotLoading: false });
  });

  it('opening the screen settings asks the desktop and shows the permission message', async () => {
    const { result } = await mount();
    await act(() => result.current.handleOpenScreenSettings());
    expect(backend.callsOf('request_screen_capture_settings')).toHaveLength(1);
    expect(result.current.error).toBe(SCREEN_RECORDING_PERMISSION_MESSAGE);
  });
});

describe('conversations chosen elsewhere', () => {
  const stored: Conversation = {
    id: 'conv_1_abc',
    title: 'Earlier',
    messages: [
      { id: 'msg_10_user', role: 'user', content: 'Q', timestamp: 10 },
      { id: 'msg_11_assistant', role: 'assistant', content: 'A', timestamp: 10 },
    ],
    createdAt: 10,
    updatedAt: 10,
  };

  it.each<[string, unknown, string | null]>([
    ['a stored conversation loads', { id: 'conv_1_abc' }, null],
    ['an id that is not a text', { id: 5 }, 'Invalid conversation selected'],
    ['no detail at all', null, 'Invalid conversation selected'],
    ['an unknown id', { id: 'conv_gone' }, 'Conversation not found. It may have been deleted.'],
  ])('%s', async (_, detail, error) => {
    await saveConversation(stored);
    const { result } = await mount();
    act(() => result.current.setInput('draft'));
    await act(async () => {
      window.dispatchEvent(new CustomEvent('conversationSelected', { detail }));
      await settle();
    });
    expect(result.current.error).toBe(error);
    if (error === null) {
      expect(result.current).toMatchObject({ currentConversationId: stored.id, input: '' });
      // Stored with equal stamps, the pair still reads back question first.
      expect(result.current.conversationHistory.map((m) => m.role)).toEqual(['user', 'assistant']);
    }
  });

  it('follows the dashboard through local storage and ignores a selection that does not parse', async () => {
    await saveConversation(stored);
    const { result } = await mount();
    const change = async (newValue: string) =>
      act(async () => {
        window.dispatchEvent(new StorageEvent('storage', { key: 'halvore-conversation-selected', newValue }));
        await settle();
      });
    await change('{not json');
    await change(JSON.stringify({ id: 'conv_gone', timestamp: 1 }));
    expect(result.current).toMatchObject({ currentConversationId: null, error: null });
    expect(console.error).toHaveBeenCalledWith('Failed to parse conversation selection:', expect.any(SyntaxError));
    await change(JSON.stringify({ id: stored.id, timestamp: 2 }));
    expect(result.current.currentConversationId).toBe(stored.id);

    // Answering now extends it, under its stored title.
    await act(() => result.current.submit('Follow-up'));
    const after = await getConversationById(stored.id);
    expect(after?.title).toBe('Earlier');
    expect(after?.messages.map((m) => m.content)).toEqual(['Q', 'A', 'Follow-up', ANSWER]);

    act(() => window.dispatchEvent(new CustomEvent('conversationDeleted', { detail: 'another' })));
    expect(result.current.currentConversationId).toBe(stored.id);
    act(() => window.dispatchEvent(new CustomEvent('conversationDeleted', { detail: stored.id })));
    expect(result.current).toMatchObject({ currentConversationId: null, conversationHistory: [], response: '' });
  });

  it('loading another conversation ends the answer under way, which is then stored nowhere', async () => {
    await saveConversation(stored);
    const { open, chunk } = heldAnswers();
    const { result } = await mount();
    act(() => void result.current.submit('Unrelated'));
    await act(settle);
    await act(async () => {
      window.dispatchEvent(new CustomEvent('conversationSelected', { detail: { id: stored.id } }));
      await settle();
    });
    await chunk(0, 'late');
    await act(async () => open[0]?.finish());
    expect(result.current).toMatchObject({ isLoading: false, response: '', conversationHistory: stored.messages });
    expect((await getConversationById(stored.id))?.messages).toHaveLength(2);
    expect(await getAllConversations()).toHaveLength(1);
  });
});

describe('panel keys, shortcuts and lifetime', () => {
  it('arrow keys scroll the answer and Ctrl+K toggles conversation mode, but not while typing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { result } = await mount();
    const viewport = document.createElement('div');
    viewport.setAttribute('data-overlay-scroll-viewport', '');
    const scrollBy = vi.fn();
    Object.assign(viewport, { scrollBy, scrollTo: vi.fn() });
    const field = document.createElement('input');
    document.body.append(viewport, field);
    result.current.scrollAreaRef.current = viewport;
    result.current.inputRef.current = field;
    const key = (init: KeyboardEventInit, target: EventTarget = window) => {
      const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
      act(() => void target.dispatchEvent(event));
      return event.defaultPrevented;
    };

    // Nothing while the answer panel is hidden.
    expect(key({ key: 'k', ctrlKey: true })).toBe(false);
    await act(() => result.current.submit('Q'));
    expect(result.current.completionPanelVisible).toBe(true);

    expect(key({ key: 'ArrowDown' })).toBe(true);
    expect(key({ key: 'ArrowUp' })).toBe(true);
    expect(scrollBy.mock.calls).toEqual([[{ top: 100, behavior: 'smooth' }], [{ top: -100, behavior: 'smooth' }]]);
    expect(key({ key: 'ArrowDown' }, field)).toBe(false);
    expect(scrollBy).toHaveBeenCalledTimes(2);

    expect(key({ key: 'k', metaKey: true })).toBe(true);
    expect(result.current.keepEngaged).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(document.activeElement).toBe(field);
    // In conversation mode the panel stays and a reset keeps the answer.
    act(() => result.current.reset());
    expect(result.current.response).toBe(ANSWER);
    expect(key({ key: 'k', ctrlKey: true })).toBe(true);
    act(() => result.current.reset());
    expect(result.current).toMatchObject({ response: '', completionPanelVisible: false });
    viewport.remove();
    field.remove();
  });

  it('takes the screenshot and voice shortcuts, and resizes the window with its panels', async () => {
    const { result } = await mount(settings({ enabled: false }));
    act(() => backend.emitFromBackend('start-audio-recording', null));
    expect(result.current.enableVAD).toBe(true);
    await act(async () => {
      backend.emitFromBackend('trigger-screenshot', null);
      await settle();
    });
    expect(backend.callsOf('start_screen_capture')).toHaveLength(1);

    const lastHeight = () => Number(backend.callsOf('set_window_height').at(-1)?.height);
    const collapsed = lastHeight();
    act(() => result.current.setMessageHistoryOpen(true));
    await act(settle);
    expect(lastHeight()).toBeGreaterThan(collapsed);
    act(() => result.current.setMessageHistoryOpen(false));
    await act(settle);
    expect(lastHeight()).toBe(collapsed);
  });

  it('unmounting cancels the answer under way', async () => {
    const { open } = heldAnswers();
    const { result, unmount } = await mount();
    act(() => void result.current.submit('Q'));
    await act(settle);
    unmount();
    await settle();
    expect(backend.callsOf('cancel_chat_stream')).toEqual([{ requestId: open[0]?.requestId }]);
  });
});
