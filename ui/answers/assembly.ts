/**
 * Every answer request is put together here. The system text travels in two
 * parts: a stable one (the chosen system prompt, the wiki routing block, the
 * active profile and the fixed instruction blocks) that the service can
 * cache between questions, and one per question (what the candidate said, the
 * screenshot note, retrieved wiki excerpts).
 */
import {
  DEFAULT_TOP_K,
  formatWikiSnippets,
  getWikiIndexRoutingPrompt,
  publishRagSources,
  searchWikiForQuery,
} from '../knowledge/retrieval';
import { getResponseSettings } from '../settings/responseSettings';
import {
  buildContextProfilePrompt,
  getActiveContextProfile,
  getInterviewSettings,
  profileContentCharCount,
  resolveContextStrategy,
  type ContextProfile,
  type ProfilePromptMode,
} from '../stores/profiles';
import {
  INTERVIEW_RESPONSE_LENGTH_PROMPTS,
  LANGUAGES,
  MARKDOWN_FORMATTING_INSTRUCTIONS,
  OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS,
} from './prompts';

export type ChatRole = 'user' | 'assistant' | 'system';

export interface ChatMessage {
  role: ChatRole;
  content: string;
}

export type ChatContentPart = { type: 'text'; text: string } | { type: 'image_url'; image_url: { url: string } };

export type ManagedChatMessage = ChatMessage | { role: 'user'; content: ChatContentPart[] };

/** The body of `chat_stream_via_backend`; its keys go out in this order. */
export interface ManagedChatRequest {
  stream: true;
  cacheable_system?: string;
  dynamic_system?: string;
  messages: ManagedChatMessage[];
}

export interface ManagedChatRequestInput {
  /** Sent as a system message only when neither system part is given (raw requests). */
  systemPrompt?: string;
  cacheableSystem?: string;
  dynamicSystem?: string;
  userMessage: string;
  imagesBase64?: readonly string[];
  history?: readonly ChatMessage[];
}

export interface PromptParts {
  cacheable: string;
  dynamic: string;
}

export interface ScreenshotImage {
  mediaType: string;
  data: string;
}

export const CANDIDATE_SPEECH_HEADING =
  'What the candidate actually said aloud to the interviewer since the previous question ' +
  '(speech-to-text — use for continuity; do not repeat verbatim unless they ask you to recap):';

export const SCREENSHOT_INSTRUCTIONS =
  "A screenshot of the candidate's active window is attached to this message. It may show a coding problem, MCQ, " +
  'diagram, whiteboard, or interview question. Read the screenshot carefully and answer whatever question or task ' +
  'is visible. For coding questions, provide a clear solution with brief explanation. For MCQs, state the best ' +
  'answer with concise reasoning.';

const BLANK_LINE = '\n\n';
const LENGTH_IDS: ReadonlySet<string> = new Set(['short', 'medium', 'auto']);

export function formatCandidateSpokenContext(speech: string | null | undefined): string {
  const trimmed = (speech ?? '').trim();
  if (trimmed === '') return '';
  return `${CANDIDATE_SPEECH_HEADING}\n"""${trimmed}"""`;
}

export function formatScreenshotInstructions(): string {
  return SCREENSHOT_INSTRUCTIONS;
}

/**
 * A data URL of an image type gives its media type (lower case) and data;
 * any other data URL is taken as PNG after its first comma; anything else is
 * plain base64 of a PNG.
 */
export function parseScreenshotBase64(image: string): ScreenshotImage {
  const trimmed = image.trim();
  const dataUrl = /^data:(image\/[a-z0-9.+-]+);base64,([\s\S]*)$/i.exec(trimmed);
  if (dataUrl !== null) return { mediaType: dataUrl[1]!.toLowerCase(), data: dataUrl[2]! };
  const comma = trimmed.indexOf(',');
  if (trimmed.startsWith('data:') && comma !== -1) return { mediaType: 'image/png', data: trimmed.slice(comma + 1) };
  return { mediaType: 'image/png', data: trimmed };
}

/**
 * How the profile reaches the AI: whole in the system text ("full") or as
 * summaries beside retrieved excerpts ("rag"). An "auto" profile linked to a
 * wiki document is retrieved from it.
 */
export function resolveProfileDeliveryMode(
  profile: Pick<ContextProfile, 'context_strategy' | 'wiki_document_id' | 'job_description' | 'prep_notes' | 'resume'>,
): ProfilePromptMode {
  const strategy: string = profile.context_strategy;
  if (strategy === 'rag' || strategy === 'full') return strategy;
  if (profile.wiki_document_id !== null && profile.wiki_document_id !== undefined) return 'rag';
  return resolveContextStrategy(strategy, profileContentCharCount(profile));
}

/** The stable text: the base, then the length and language lines and the two instruction blocks, one space apart. */
export function buildEnhancedSystemPrompt(base?: string): string {
  const parts: string[] = [];
  if (base !== undefined && base !== '') parts.push(base);
  const { responseLength, language } = getResponseSettings();
  if (LENGTH_IDS.has(responseLength)) {
    const line = INTERVIEW_RESPONSE_LENGTH_PROMPTS[responseLength];
    if (line !== undefined && line.trim() !== '') parts.push(line);
  }
  const prompt = LANGUAGES.find((l) => l.id === language)?.prompt;
  if (prompt !== undefined && prompt.trim() !== '') parts.push(prompt);
  parts.push(MARKDOWN_FORMATTING_INSTRUCTIONS, OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS);
  return parts.join(' ');
}

function joinBlocks(blocks: readonly string[]): string {
  return blocks.filter((block) => block !== '').join(BLANK_LINE);
}

/**
 * The two system parts for one question, and the announcement of the wiki
 * excerpts it retrieved (an empty list when none were looked for). A failure
 * of the database or of retrieval propagates.
 */
export async function buildInterviewSystemPromptParts(
  systemPrompt: string | null | undefined,
  question: string,
  candidateSpeech: string | null | undefined,
  hasScreenshot: boolean,
): Promise<PromptParts> {
  const stable: string[] = [];
  const prompt = (systemPrompt ?? '').trim();
  if (prompt !== '') stable.push(prompt);
  const routing = (await getWikiIndexRoutingPrompt()).trim();
  if (routing !== '') stable.push(routing);
  const profile = await getActiveContextProfile();
  const mode = profile === null ? null : resolveProfileDeliveryMode(profile);
  if (profile !== null && mode !== null) stable.push(buildContextProfilePrompt(profile, mode));

  const cacheable = stable.join(BLANK_LINE);
  const candidate = formatCandidateSpokenContext(candidateSpeech);
  const screenshot = hasScreenshot ? formatScreenshotInstructions() : '';

  if (mode === 'full') {
    publishRagSources([]);
    return { cacheable, dynamic: joinBlocks([candidate, screenshot]) };
  }
  const trimmedQuestion = question.trim();
  if (!(await getInterviewSettings()).ragEnabled || trimmedQuestion === '') {
    publishRagSources([]);
    return { cacheable, dynamic: joinBlocks([candidate, screenshot]) };
  }
  const hits = await searchWikiForQuery(trimmedQuestion, {
    documentId: profile?.wiki_document_id ?? null,
    topK: DEFAULT_TOP_K,
  });
  publishRagSources(hits);
  const excerpts = hits.length > 0 ? formatWikiSnippets(hits) : '';
  return { cacheable, dynamic: joinBlocks([candidate, screenshot, excerpts]) };
}

export function buildManagedChatRequestBody(input: ManagedChatRequestInput): ManagedChatRequest {
  const cacheable = (input.cacheableSystem ?? '').trim();
  const dynamic = (input.dynamicSystem ?? '').trim();
  const messages: ManagedChatMessage[] = [];
  const systemPrompt = input.systemPrompt ?? '';
  if (cacheable === '' && dynamic === '' && systemPrompt.trim() !== '') {
    messages.push({ role: 'system', content: systemPrompt });
  }
  for (const entry of input.history ?? []) messages.push({ role: entry.role, content: entry.content });
  const content: ChatContentPart[] = [{ type: 'text', text: input.userMessage }];
  for (const image of input.imagesBase64 ?? []) {
    const { mediaType, data } = parseScreenshotBase64(image);
    content.push({ type: 'image_url', image_url: { url: `data:${mediaType};base64,${data}` } });
  }
  messages.push({ role: 'user', content });
  // Written in this order: the keys are serialised as they were added.
  return {
    stream: true,
    ...(cacheable !== '' && { cacheable_system: cacheable }),
    ...(dynamic !== '' && { dynamic_system: dynamic }),
    messages,
  };
}
