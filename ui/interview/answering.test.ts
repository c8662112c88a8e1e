import { afterEach, describe, expect, it, vi } from 'vitest';
import { fetchAIResponse as realFetchAIResponse } from '../answers/answer';
import type { FetchAIResponse, FetchAIResponseOptions } from '../answers/answerRequest';
import {
  HALVORE_QUOTA_EXCEEDED_EVENT,
  MANAGED_AI_ERRORS,
  ManagedChatChunkStream,
  QuotaExceededError,
} from '../answers/managed';
import { DEFAULT_SYSTEM_PROMPT } from '../answers/prompts';
import { getConversationById, type Conversation } from '../stores/conversations';
import { installBackendStandIn } from '../testing/backend';
import {
  AI_RESPONSE_FAILED,
  chooseSystemPrompt,
  ConversationAutoSave,
  InterviewAnswering,
  MIC_NO_SPEECH_NOTICE,
  MIC_TRANSCRIPTION_FAILED_NOTICE,
  newInterviewConversation,
  readCandidateSpeech,
  requestHistory,
  SCREENSHOT_ATTACHED_LABEL,
} from './answering';
import { initialSystemAudioState, SystemAudioStore } from './interviewState';
import type { FlushResult } from './microphone';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

interface ScriptedRequest {
  options: FetchAIResponseOptions;
  stream: ManagedChatChunkStream;
}

/** An answer service whose streams the test writes into. An aborted stream ends at once, as the real one does. */
function scriptedService() {
  const requests: ScriptedRequest[] = [];
  const fetchAIResponse: FetchAIResponse = async function* (options) {
    const stream = new ManagedChatChunkStream();
    options.signal?.addEventListener('abort', () => stream.complete());
    requests.push({ options, stream });
    yield* stream.iterate(options.signal);
  };
  const answer = async (index: number, chunks: string[], failure?: unknown) => {
    await vi.waitFor(() => expect(requests.length).toBeGreaterThan(index));
    for (const chunk of chunks) requests[index]!.stream.push(chunk);
    if (failure === undefined) requests[index]!.stream.complete();
    else requests[index]!.stream.fail(failure);
  };
  return { fetchAIResponse, requests, answer };
}

function setup(options: { fetchAIResponse?: FetchAIResponse; flush?: () => Promise<FlushResult> } = {}) {
  const service = scriptedService();
  const store = new SystemAudioStore(initialSystemAudioState());
  store.set({ conversation: newInterviewConversation() });
  let clock = 1_000;
  const flush = vi.fn(options.flush ?? (async () => ({ text: '', reason: 'no_recording' as const })));
  const expandListenPanel = vi.fn();
  const answering = new InterviewAnswering({
    store,
    selectedSystemPrompt: () => 'Selected prompt',
    flushCandidateSpeech: flush,
    expandListenPanel,
    fetchAIResponse: options.fetchAIResponse ?? service.fetchAIResponse,
    now: () => (clock += 10),
  });
  const ask = (question: string, candidateSpeech?: string) =>
    answering.handleTranscript({ question, ...answering.requestContext(), candidateSpeech });
  return { service, store, answering, flush, expandListenPanel, ask };
}

const contents = (c: Conversation) => c.messages.map((m) => m.content);

describe('pure parts', () => {
  it.each([
    [true, 'Selected', 'Own', 'Selected'],
    [true, '', 'Own', DEFAULT_SYSTEM_PROMPT],
    [false, 'Selected', 'Own', 'Own'],
    [false, 'Selected', '', DEFAULT_SYSTEM_PROMPT],
  ])('system prompt: use %s, selected %j, own %j', (useSystemPrompt, selected, contextContent, expected) => {
    expect(chooseSystemPrompt({ useSystemPrompt, contextContent }, selected)).toBe(expected);
  });

  it.each<[FlushResult, { speech: string; notice: string | null }]>([
    [{ text: 'I led the migration' }, { speech: 'I led the migration', notice: null }],
    [
      { text: '', reason: 'too_short' },
      { speech: '', notice: MIC_NO_SPEECH_NOTICE },
    ],
    [
      { text: '', reason: 'transcription_failed', error: 'Empty transcription' },
      { speech: '', notice: 'Empty transcription' },
    ],
    [
      { text: '', reason: 'transcription_failed' },
      { speech: '', notice: MIC_TRANSCRIPTION_FAILED_NOTICE },
    ],
    [
      { text: '', reason: 'no_recording' },
      { speech: '', notice: null },
    ],
  ])('microphone flush %j', (result, expected) => {
    expect(readCandidateSpeech(result)).toEqual(expected);
  });

  it('reads history oldest first, each question before its answer', () => {
    const c: Conversation = {
      ...newInterviewConversation(),
      messages: [
        { id: 'msg_30_user', role: 'user', content: 'Q2', timestamp: 30 },
        { id: 'msg_31_assistant', role: 'assistant', content: 'A2', timestamp: 31 },
        { id: 'msg_10_user', role: 'user', content: 'Q1', timestamp: 10 },
        { id: 'msg_11_assistant', role: 'assistant', content: 'A1', timestamp: 11 },
      ],
    };
    expect(requestHistory(c).map((m) => `${m.role}:${m.content}`)).toEqual([
      'user:Q1',
      'assistant:A1',
      'user:Q2',
      'assistant:A2',
    ]);
  });
});

describe('answering', () => {
  it('keeps two exchanges newest first, sends the earlier one as history and stores them oldest first', async () => {
    installBackendStandIn();
    const { service, store, ask } = setup();
    const first = ask('Tell me about yourself');
    await service.answer(0, ['I am ', 'an engineer.']);
    await first;
    const second = ask('Why this team?');
    await service.answer(1, ['Because of its work.']);
    await second;

    const conversation = store.state.conversation;
    expect(contents(conversation)).toEqual([
      'Why this team?',
      'Because of its work.',
      'Tell me about yourself',
      'I am an engineer.',
    ]);
    const [q2, a2, q1] = conversation.messages;
    expect([q2!.id, a2!.id]).toEqual([`msg_${q2!.timestamp}_user`, `msg_${q2!.timestamp + 1}_assistant`]);
    expect(conversation).toMatchObject({ title: 'Tell me about yourself', updatedAt: q2!.timestamp, createdAt: 0 });
    expect(q1!.timestamp).toBeLessThan(q2!.timestamp);
    expect(service.requests[1]!.options).toMatchObject({
      systemPrompt: 'Selected prompt',
      userMessage: 'Why this team?',
      imagesBase64: [],
      hasAttachedScreenshot: false,
      history: [
        { role: 'user', content: 'Tell me about yourself' },
        { role: 'assistant', content: 'I am an engineer.' },
      ],
    });
    expect(store.state).toMatchObject({ lastAIResponse: 'Because of its work.', isAIProcessing: false, error: '' });

    new ConversationAutoSave({ delayMs: 0 }).observe(conversation);
    await vi.waitFor(async () => expect((await getConversationById(conversation.id))?.messages).toHaveLength(4));
    const stored = await getConversationById(conversation.id);
    expect(contents(stored!)).toEqual([
      'Tell me about yourself',
      'I am an engineer.',
      'Why this team?',
      'Because of its work.',
    ]);
  });

  it('a second question while the first answer streams cancels it: nothing of the first leaks or is kept', async () => {
    // The real answer road, through the back end's tagged events.
    const backend = installBackendStandIn();
    const commands: { id: string; finish: () => void; fail: (e: string) => void }[] = [];
    backend.handle('chat_stream_via_backend', (args) => {
      return new Promise((resolve, reject) => {
        commands.push({ id: String(args.requestId), finish: () => resolve('done'), fail: reject });
      });
    });
    backend.handle('cancel_chat_stream', (args) => {
      commands.find((c) => c.id === args.requestId)?.fail('Request cancelled');
      return null;
    });
    const chunk = (index: number, text: string) =>
      backend.emitFromBackend('chat_stream_chunk', { requestId: commands[index]!.id, text });
    const { store, ask } = setup({ fetchAIResponse: realFetchAIResponse });

    const first = ask('First question?');
    await vi.waitFor(() => expect(commands).toHaveLength(1));
    chunk(0, 'old ');
    await vi.waitFor(() => expect(store.state.lastAIResponse).toBe('old '));
    const second = ask('Second question?');
    await first;
    await vi.waitFor(() => expect(commands).toHaveLength(2));
    expect(backend.callsOf('cancel_chat_stream')).toEqual([{ requestId: commands[0]!.id }]);
    chunk(0, 'leaked ');
    chunk(1, 'new answer');
    commands[1]!.finish();
    await second;

    expect(store.state).toMatchObject({ lastAIResponse: 'new answer', isAIProcessing: false, error: '' });
    expect(contents(store.state.conversation)).toEqual(['Second question?', 'new answer']);
  });

  it('a stream that fails after some chunks shows its error and keeps the partial exchange', async () => {
    installBackendStandIn();
    const { service, store, ask } = setup();
    const asked = ask('Walk me through a design');
    await service.answer(0, ['Start with '], new Error(MANAGED_AI_ERRORS.network));
    await asked;
    expect(store.state).toMatchObject({ error: MANAGED_AI_ERRORS.network, isAIProcessing: false });
    expect(contents(store.state.conversation)).toEqual(['Walk me through a design', 'Start with ']);
  });

  it.each([
    ['a failure with a text', new Error('AI service is down'), 'AI service is down'],
    ['a failure without one', new Error(''), AI_RESPONSE_FAILED],
  ])('%s with no chunks shows it and stores nothing', async (_, failure, text) => {
    installBackendStandIn();
    const { service, store, ask } = setup();
    const asked = ask('Question?');
    await service.answer(0, [], failure);
    await asked;
    expect(store.state).toMatchObject({ error: text, isAIProcessing: false, lastTranscription: '' });
    expect(store.state.conversation.messages).toEqual([]);
  });

  it('a quota failure opens the quota dialog and shows no text', async () => {
    installBackendStandIn();
    const { service, store, ask } = setup();
    const opened = vi.fn();
    window.addEventListener(HALVORE_QUOTA_EXCEEDED_EVENT, opened);
    try {
      const asked = ask('Question?');
      await service.answer(0, [], new QuotaExceededError());
      await asked;
    } finally {
      window.removeEventListener(HALVORE_QUOTA_EXCEEDED_EVENT, opened);
    }
    expect(opened).toHaveBeenCalledTimes(1);
    expect(store.state.error).toBe('');
  });

  it('a screenshot without a question waits for the next one, stays after a failed answer and goes with a stored one', async () => {
    installBackendStandIn();
    const { service, store, answering, ask, expandListenPanel } = setup();
    await answering.submitScreenshot('SHOT');
    expect(expandListenPanel).toHaveBeenCalled();
    expect(store.state).toMatchObject({ attachedScreenshot: 'SHOT', attachedScreenshotLabel: SCREENSHOT_ATTACHED_LABEL });
    expect(service.requests).toHaveLength(0);

    const failed = ask('What does this code do?');
    await service.answer(0, [], new Error('AI service is down'));
    await failed;
    expect(service.requests[0]!.options).toMatchObject({ imagesBase64: ['SHOT'], hasAttachedScreenshot: true });
    expect(store.state.attachedScreenshot).toBe('SHOT');

    const answered = ask('What does this code do?');
    await service.answer(1, ['It sorts.']);
    await answered;
    expect(service.requests[1]!.options.imagesBase64).toEqual(['SHOT']);
    expect(store.state).toMatchObject({ attachedScreenshot: null, attachedScreenshotLabel: '' });
  });

  it('a screenshot with a question is answered at once', async () => {
    installBackendStandIn();
    const { service, store, answering } = setup();
    const submitted = answering.submitScreenshot('SHOT', 'Which bug is this?');
    await service.answer(0, ['An off-by-one.']);
    await submitted;
    expect(service.requests[0]!.options).toMatchObject({ userMessage: 'Which bug is this?', imagesBase64: ['SHOT'] });
    expect(store.state).toMatchObject({ lastTranscription: 'Which bug is this?', isPopoverOpen: true });
  });

  it('a quick action sends the last transcript once before its own text', async () => {
    installBackendStandIn();
    const { service, store, answering, flush } = setup({
      flush: async () => ({ text: 'should not be used' }),
    });
    store.set({ includeMySpeech: true });
    const failed = answering.handleTranscript({ question: 'Tell me about a conflict', ...answering.requestContext() });
    await service.answer(0, [], new Error('AI service is down'));
    await failed;
    store.set({ lastTranscription: 'Tell me about a conflict' });
    flush.mockClear();

    const firstAction = answering.handleQuickActionClick('Recap');
    await service.answer(1, [], new Error('AI service is down'));
    await firstAction;
    const secondAction = answering.handleQuickActionClick('Fact-check');
    await service.answer(2, ['Checked.']);
    await secondAction;

    expect(flush).not.toHaveBeenCalled();
    expect(service.requests[1]!.options).toMatchObject({
      userMessage: 'Recap',
      history: [{ role: 'user', content: 'Tell me about a conflict' }],
    });
    expect(service.requests[2]!.options.history).toEqual([{ role: 'user', content: 'Tell me about a conflict' }]);
    expect(contents(store.state.conversation)).toEqual(['Fact-check', 'Checked.', 'Tell me about a conflict']);
  });

  it('a new conversation during a streaming answer receives its exchange', async () => {
    installBackendStandIn();
    const { service, store, answering, ask } = setup();
    const old = store.state.conversation.id;
    store.set({ useSystemPrompt: false, error: 'x', setupRequired: true });
    const asked = ask('Question?');
    await vi.waitFor(() => expect(service.requests).toHaveLength(1));
    answering.startNewConversation();
    expect(store.state).toMatchObject({ useSystemPrompt: true, error: '', setupRequired: false, isPopoverOpen: false });
    expect(store.state.conversation.id).toMatch(/^sysaudio_conv_\d+_[a-z0-9]{0,9}$/);
    expect(store.state.conversation.id).not.toBe(old);
    await service.answer(0, ['Answer.']);
    await asked;
    expect(contents(store.state.conversation)).toEqual(['Question?', 'Answer.']);
  });

  it('with my mic included, too little audio gives a notice and the question is still answered without it', async () => {
    installBackendStandIn();
    const { service, store, ask, flush } = setup({ flush: async () => ({ text: '', reason: 'too_short' }) });
    store.set({ includeMySpeech: true, candidateSpeechNotice: 'an old notice' });
    const asked = ask('Question?');
    await service.answer(0, ['Answer.']);
    await asked;
    expect(flush).toHaveBeenCalledTimes(1);
    expect(store.state.candidateSpeechNotice).toBe(MIC_NO_SPEECH_NOTICE);
    expect(service.requests[0]!.options.candidateSpokenContext).toBeUndefined();
  });

  it('speech that came with the transcript is not flushed again; a flushed text goes with the question', async () => {
    installBackendStandIn();
    const { service, store, ask, flush } = setup({ flush: async () => ({ text: 'I used Postgres' }) });
    store.set({ includeMySpeech: true });
    const withSpeech = ask('Question?', 'I said this');
    await service.answer(0, ['A.']);
    await withSpeech;
    expect(flush).not.toHaveBeenCalled();
    const flushed = ask('Next?');
    await service.answer(1, ['B.']);
    await flushed;
    expect(service.requests.map((r) => r.options.candidateSpokenContext)).toEqual(['I said this', 'I used Postgres']);
    expect(store.state.lastCandidateSpeech).toBe('I used Postgres');
  });
});

describe('auto-save', () => {
  function conversationWith(messages: number, updatedAt = 5, id = 'sysaudio_conv_1_a'): Conversation {
    return {
      id,
      title: 'Q',
      createdAt: 0,
      updatedAt,
      messages: Array.from({ length: messages }, (_, i) => ({
        id: `msg_${i}_user`,
        role: 'user' as const,
        content: `m${i}`,
        timestamp: i,
      })),
    };
  }

  it('saves once, 500 ms after the last change, and never an empty or unstarted conversation', async () => {
    vi.useFakeTimers();
    const save = vi.fn(async (conversation: Conversation) => void conversation);
    const autoSave = new ConversationAutoSave({ save });
    autoSave.observe(conversationWith(0));
    autoSave.observe(conversationWith(2, 0));
    autoSave.observe(conversationWith(2, 5, ''));
    await vi.advanceTimersByTimeAsync(1000);
    expect(save).not.toHaveBeenCalled();

    autoSave.observe(conversationWith(2));
    await vi.advanceTimersByTimeAsync(300);
    autoSave.observe(conversationWith(4, 9));
    await vi.advanceTimersByTimeAsync(499);
    expect(save).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(save.mock.calls.map(([c]) => c.messages.length)).toEqual([4]);
  });

  it('never drops the last change: a save due while another runs follows it with the newest snapshot', async () => {
    vi.useFakeTimers();
    const running: (() => void)[] = [];
    const saved: number[] = [];
    let overlapping = 0;
    let active = 0;
    const save = vi.fn(async (c: Conversation) => {
      active += 1;
      overlapping = Math.max(overlapping, active);
      await new Promise<void>((resolve) => running.push(resolve));
      saved.push(c.messages.length);
      active -= 1;
    });
    const autoSave = new ConversationAutoSave({ save });
    autoSave.observe(conversationWith(2));
    await vi.advanceTimersByTimeAsync(500);
    expect(save).toHaveBeenCalledTimes(1);
    // Two more changes come due while the first save still runs.
    autoSave.observe(conversationWith(4, 6));
    await vi.advanceTimersByTimeAsync(500);
    autoSave.observe(conversationWith(6, 7));
    await vi.advanceTimersByTimeAsync(500);
    expect(save).toHaveBeenCalledTimes(1);

    running.shift()!();
    await vi.waitFor(() => expect(save).toHaveBeenCalledTimes(2));
    running.shift()!();
    await vi.waitFor(() => expect(saved).toEqual([2, 6]));
    expect(overlapping).toBe(1);
  });

  it('logs a failed save and saves the next change', async () => {
    vi.useFakeTimers();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const save = vi.fn().mockRejectedValueOnce(new Error('disk full')).mockResolvedValue(undefined);
    const autoSave = new ConversationAutoSave({ save });
    autoSave.observe(conversationWith(2));
    await vi.advanceTimersByTimeAsync(500);
    expect(logged).toHaveBeenCalledWith('Failed to save system audio conversation:', expect.any(Error));
    autoSave.observe(conversationWith(4, 6));
    await vi.advanceTimersByTimeAsync(500);
    expect(save).toHaveBeenCalledTimes(2);
  });

  it('a flush runs the waiting save at once', async () => {
    vi.useFakeTimers();
    const save = vi.fn(async () => undefined);
    const autoSave = new ConversationAutoSave({ save });
    autoSave.observe(conversationWith(2));
    autoSave.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(save).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(save).toHaveBeenCalledTimes(1);
  });
});
