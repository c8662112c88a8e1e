import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  formatWikiIndexRoutingPrompt,
  parseWikiIndex,
  subscribeRagSources,
  type WikiSnippet,
} from '../knowledge/retrieval';
import { updateLanguage, updateResponseLength } from '../settings/responseSettings';
import {
  buildContextProfilePrompt,
  createContextProfile,
  setActiveContextProfile,
  updateInterviewSettings,
} from '../stores/profiles';
import { createWikiDocument, replaceWikiChunks } from '../stores/wiki';
import { installBackendStandIn } from '../testing/backend';
import { createFetchAIResponse, type AnswerStreamRequest, type FetchAIResponseOptions } from './answerRequest';
import {
  buildManagedChatRequestBody,
  CANDIDATE_SPEECH_HEADING,
  formatCandidateSpokenContext,
  parseScreenshotBase64,
  resolveProfileDeliveryMode,
  SCREENSHOT_INSTRUCTIONS,
} from './assembly';
import {
  INTERVIEW_RESPONSE_LENGTH_PROMPTS,
  MARKDOWN_FORMATTING_INSTRUCTIONS,
  OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS,
} from './prompts';

afterEach(() => {
  vi.restoreAllMocks();
});

const TAIL = [MARKDOWN_FORMATTING_INSTRUCTIONS, OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS].join(' ');
const DEFAULT_STABLE = [INTERVIEW_RESPONSE_LENGTH_PROMPTS.auto, 'Respond in English.', TAIL].join(' ');

class QuotaExceededError extends Error {
  constructor() {
    super('quota_exceeded');
    this.name = 'QuotaExceededError';
  }
}

/** A service road that records each request body as its JSON text and answers two chunks. */
function recordingService(failure?: unknown) {
  const bodies: string[] = [];
  const requests: AnswerStreamRequest[] = [];
  const fetchAIResponse = createFetchAIResponse({
    async *fetchHalvoreAIResponse(request) {
      requests.push(request);
      bodies.push(JSON.stringify(buildManagedChatRequestBody(request)));
      if (failure !== undefined) throw failure;
      yield 'Hello';
      yield ' there';
    },
    formatManagedAiError: (f) => `user text for: ${f instanceof Error ? f.message : String(f)}`,
  });
  return { fetchAIResponse, bodies, requests };
}

async function collect(stream: AsyncIterable<string>): Promise<string[]> {
  const chunks: string[] = [];
  for await (const chunk of stream) chunks.push(chunk);
  return chunks;
}

function published(): WikiSnippet[][] {
  const lists: WikiSnippet[][] = [];
  subscribeRagSources((hits) => lists.push(hits));
  return lists;
}

const user = (text: string, ...urls: string[]) => ({
  role: 'user',
  content: [{ type: 'text', text }, ...urls.map((url) => ({ type: 'image_url', image_url: { url } }))],
});

describe('the request body of an answer', () => {
  it.each<[string, () => void, FetchAIResponseOptions, unknown]>([
    [
      'a typed question with nothing else set',
      () => {},
      { userMessage: 'What is a mutex?' },
      { stream: true, cacheable_system: DEFAULT_STABLE, messages: [user('What is a mutex?')] },
    ],
    [
      'short answers in Spanish',
      () => {
        updateResponseLength('short');
        updateLanguage('spanish');
      },
      { userMessage: 'Q' },
      {
        stream: true,
        cacheable_system: [INTERVIEW_RESPONSE_LENGTH_PROMPTS.short, 'Respond in Spanish (Español).', TAIL].join(' '),
        messages: [user('Q')],
      },
    ],
    [
      'an unknown length and language add no line',
      () => {
        updateResponseLength('long');
        updateLanguage('klingon');
      },
      { userMessage: 'Q', systemPrompt: '  Be brief.  ' },
      { stream: true, cacheable_system: `Be brief. ${TAIL}`, messages: [user('Q')] },
    ],
    [
      'the history in the order given, then the question',
      () => {},
      {
        userMessage: 'Q3',
        history: [
          { role: 'user', content: 'Q1' },
          { role: 'assistant', content: 'A1' },
          { role: 'user', content: 'Q2' },
          { role: 'assistant', content: 'A2' },
        ],
      },
      {
        stream: true,
        cacheable_system: DEFAULT_STABLE,
        messages: [
          { role: 'user', content: 'Q1' },
          { role: 'assistant', content: 'A1' },
          { role: 'user', content: 'Q2' },
          { role: 'assistant', content: 'A2' },
          user('Q3'),
        ],
      },
    ],
    [
      'pasted images: the screenshot note, a JPEG data URL kept, plain base64 as PNG',
      () => {},
      { userMessage: 'Solve', imagesBase64: [' data:image/JPEG;base64,/9j/AA== ', 'iVBORw0K'] },
      {
        stream: true,
        cacheable_system: DEFAULT_STABLE,
        dynamic_system: SCREENSHOT_INSTRUCTIONS,
        messages: [user('Solve', 'data:image/jpeg;base64,/9j/AA==', 'data:image/png;base64,iVBORw0K')],
      },
    ],
    [
      'candidate speech, then the screenshot note, a blank line apart',
      () => {},
      { userMessage: 'Q', candidateSpokenContext: '  I used Redis.  ', hasAttachedScreenshot: true },
      {
        stream: true,
        cacheable_system: DEFAULT_STABLE,
        dynamic_system: `${CANDIDATE_SPEECH_HEADING}\n"""I used Redis."""\n\n${SCREENSHOT_INSTRUCTIONS}`,
        messages: [user('Q')],
      },
    ],
    [
      'a raw request with a blank prompt: no system text at all',
      () => {},
      {
        userMessage: 'Describe it',
        systemPrompt: '   ',
        rawSystemPrompt: true,
        history: [{ role: 'assistant', content: 'A' }],
      },
      { stream: true, messages: [{ role: 'assistant', content: 'A' }, user('Describe it')] },
    ],
    [
      'a raw request: the trimmed prompt as the only system message, images still attached',
      () => {},
      {
        userMessage: 'Parse',
        systemPrompt: '  You parse documents.\n',
        rawSystemPrompt: true,
        candidateSpokenContext: 'ignored',
        imagesBase64: ['data:text/plain;base64,abc'],
      },
      {
        stream: true,
        messages: [{ role: 'system', content: 'You parse documents.' }, user('Parse', 'data:image/png;base64,abc')],
      },
    ],
  ])('%s', async (_, arrange, options, expected) => {
    const backend = installBackendStandIn();
    await updateInterviewSettings({ ragEnabled: false });
    arrange();
    const sources = published();
    const service = recordingService();
    expect(await collect(service.fetchAIResponse(options))).toEqual(['Hello', ' there']);
    expect(service.bodies).toEqual([JSON.stringify(expected)]);
    expect(backend.callsOf('embeddings_via_backend')).toEqual([]);
    expect(sources).toEqual(options.rawSystemPrompt ? [] : [[]]);
    expect(service.requests[0]!.signal).toBe(options.signal);
  });
});

describe('the stable and per-question parts from the profile and the wiki', () => {
  const INDEX = '| Page | Summary | Aliases |\n|-|-|-|\n| [Kafka](projects/kafka.md) | streams | kfk |';

  async function profile(fields: { prep_notes?: string; wiki_document_id?: number; context_strategy?: 'rag' }) {
    const created = await createContextProfile({ name: 'Acme', job_description: 'Backend role', ...fields });
    await setActiveContextProfile(created.id);
    return created;
  }

  it('a "full" profile goes whole into the stable text after the prompt and the routing block; nothing is retrieved', async () => {
    const backend = installBackendStandIn();
    const index = await createWikiDocument({ title: 'index', content: INDEX, sourceName: '_index.md' });
    await replaceWikiChunks(index.id, [{ chunkIndex: 0, text: 'Kafka', embedding: [1, 0] }]);
    const acme = await profile({ prep_notes: 'Notes' });
    const sources = published();
    const service = recordingService();
    await collect(service.fetchAIResponse({ systemPrompt: ' Prompt ', userMessage: 'Tell me about Kafka' }));
    const routing = formatWikiIndexRoutingPrompt(INDEX, parseWikiIndex(INDEX)).trim();
    const stable = ['Prompt', routing, buildContextProfilePrompt(acme, 'full')].join('\n\n');
    expect(service.bodies).toEqual([
      JSON.stringify({
        stream: true,
        cacheable_system: `${stable} ${DEFAULT_STABLE}`,
        messages: [user('Tell me about Kafka')],
      }),
    ]);
    expect(sources).toEqual([[]]);
    expect(backend.callsOf('embeddings_via_backend')).toEqual([]);
  });

  it('a profile linked to a document retrieves from that document only and publishes the hits', async () => {
    const backend = installBackendStandIn();
    backend.handle('embeddings_via_backend', () => [[1, 0]]);
    const kafka = await createWikiDocument({ title: 'kafka', content: 'x', sourceName: 'kafka.md' });
    const redis = await createWikiDocument({ title: 'redis', content: 'x', sourceName: 'redis.md' });
    await replaceWikiChunks(kafka.id, [{ chunkIndex: 0, text: 'Kafka lag story', embedding: [1, 0] }]);
    await replaceWikiChunks(redis.id, [{ chunkIndex: 0, text: 'Redis cache', embedding: [1, 0] }]);
    const acme = await profile({ wiki_document_id: kafka.id });
    expect(resolveProfileDeliveryMode(acme)).toBe('rag');
    const sources = published();
    const service = recordingService();
    const question = 'Attached notes:\nHow did you fix the lag?';
    await collect(service.fetchAIResponse({ userMessage: question, candidateSpokenContext: 'We used Kafka.' }));
    expect(backend.callsOf('embeddings_via_backend')).toEqual([{ texts: [question], model: 'text-embedding-3-small' }]);
    expect(sources).toHaveLength(1);
    expect(sources[0]!.map((s) => s.text)).toEqual(['Kafka lag story']);
    const excerpts = `Relevant prep document excerpts (use silently as factual grounding):\n\n[Prep 1] kafka (score ${sources[0]![0]!.score.toFixed(2)})\nKafka lag story`;
    expect(service.bodies).toEqual([
      JSON.stringify({
        stream: true,
        cacheable_system: `${buildContextProfilePrompt(acme, 'rag')} ${DEFAULT_STABLE}`,
        dynamic_system: `${formatCandidateSpokenContext('We used Kafka.')}\n\n${excerpts}`,
        messages: [user(question)],
      }),
    ]);
  });

  it('with retrieval on and no profile, a question without hits adds no excerpt block', async () => {
    installBackendStandIn();
    const sources = published();
    const service = recordingService();
    await collect(service.fetchAIResponse({ userMessage: 'Anything?' }));
    expect(sources).toEqual([[]]);
    expect(service.bodies).toEqual([
      JSON.stringify({ stream: true, cacheable_system: DEFAULT_STABLE, messages: [user('Anything?')] }),
    ]);
  });
});

describe('failures and the abort signal', () => {
  it('an aborted signal ends the answer before anything is read or sent', async () => {
    const backend = installBackendStandIn();
    const service = recordingService();
    const controller = new AbortController();
    controller.abort();
    expect(await collect(service.fetchAIResponse({ userMessage: 'Q', signal: controller.signal }))).toEqual([]);
    expect(service.requests).toEqual([]);
    expect(backend.calls).toEqual([]);
  });

  it('a retrieval failure ends the request unsent, as the user-facing text, logged with its cause', async () => {
    const backend = installBackendStandIn();
    backend.handle('embeddings_via_backend', () => {
      throw 'Failed to make embeddings request: Connection refused';
    });
    const doc = await createWikiDocument({ title: 'd', content: 'x' });
    await replaceWikiChunks(doc.id, [{ chunkIndex: 0, text: 't', embedding: [1] }]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const service = recordingService();
    await expect(collect(service.fetchAIResponse({ userMessage: 'Q' }))).rejects.toThrow(
      new Error('user text for: Failed to make embeddings request: Connection refused'),
    );
    expect(service.requests).toEqual([]);
    expect(warn).toHaveBeenCalledWith('[fetchAIResponse]', 'Failed to make embeddings request: Connection refused');
  });

  it('a quota error passes through as itself; a service failure becomes its user-facing text', async () => {
    installBackendStandIn();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const quota = new QuotaExceededError();
    await expect(collect(recordingService(quota).fetchAIResponse({ userMessage: 'Q' }))).rejects.toBe(quota);
    await expect(
      collect(recordingService(new Error('Server error: boom')).fetchAIResponse({ userMessage: 'Q' })),
    ).rejects.toThrow(new Error('user text for: Server error: boom'));
  });
});

describe('parseScreenshotBase64', () => {
  it.each([
    [' data:image/JPEG;base64,/9j/\nAA== ', 'image/jpeg', '/9j/\nAA=='],
    ['DATA:Image/SVG+XML;base64,PHN2Zz4=', 'image/svg+xml', 'PHN2Zz4='],
    ['data:image/vnd.ms-photo;base64,', 'image/vnd.ms-photo', ''],
    ['data:text/plain;base64,abc,def', 'image/png', 'abc,def'],
    ['data:image/png,raw', 'image/png', 'raw'],
    ['data:nocomma', 'image/png', 'data:nocomma'],
    ['  iVBORw0K  ', 'image/png', 'iVBORw0K'],
  ])('%j → %s %j', (image, mediaType, data) => {
    expect(parseScreenshotBase64(image)).toEqual({ mediaType, data });
  });
});

describe('resolveProfileDeliveryMode', () => {
  const base = { wiki_document_id: null, job_description: '', prep_notes: '', resume: '' };
  it.each([
    ['rag', { context_strategy: 'rag' as const }, 'rag'],
    ['full, even with a linked document', { context_strategy: 'full' as const, wiki_document_id: 3 }, 'full'],
    ['auto with a linked document', { context_strategy: 'auto' as const, wiki_document_id: 3 }, 'rag'],
    [
      'auto at 40,000 characters',
      { context_strategy: 'auto' as const, job_description: 'j'.repeat(20_000), resume: 'r'.repeat(20_000) },
      'full',
    ],
    [
      'auto above 40,000 characters',
      { context_strategy: 'auto' as const, prep_notes: 'p'.repeat(39_999), resume: 'rr' },
      'rag',
    ],
  ])('%s', (_, fields, mode) => {
    expect(resolveProfileDeliveryMode({ ...base, ...fields })).toBe(mode);
  });
});

describe('formatCandidateSpokenContext', () => {
  it('is empty for blank speech, else the heading and the trimmed speech in triple quotes', () => {
    expect(formatCandidateSpokenContext('  \n ')).toBe('');
    expect(formatCandidateSpokenContext(undefined)).toBe('');
    expect(formatCandidateSpokenContext(' I led it. ')).toBe(
      'What the candidate actually said aloud to the interviewer since the previous question ' +
        '(speech-to-text — use for continuity; do not repeat verbatim unless they ask you to recap):\n"""I led it."""',
    );
  });
});
