/**
 * Prep documents (markdown or plain text the user brings) sorted into the
 * fields of an interview profile: a heading-based parse that needs no
 * network, and an AI parse through the service laid over it. The AI parse
 * never fails to its caller; every failure gives the heading-based result.
 */
import { fetchAIResponse } from '../answers/answer';
import { FULL_CONTEXT_CHAR_LIMIT, resolveContextStrategy, type ProfilePromptMode } from '../stores/profiles';
import { collectTextFromStream } from './errors';

export { FULL_CONTEXT_CHAR_LIMIT, resolveContextStrategy };

/** The most of a prep text that is sent to the AI parse. */
export const PREP_PARSE_INPUT_LIMIT = 55_000;

export type PrepSectionKind = 'job_description' | 'resume' | 'prep_notes';

/** Heading patterns of the section kinds, tested in this order; a phrase must end at a word boundary. */
export const SECTION_ALIASES: ReadonlyArray<readonly [PrepSectionKind, RegExp]> = Object.freeze([
  ['job_description', /^(?:job description|jd|role|position|about the role|the role)\b/i],
  ['resume', /^(?:resume|cv|experience|my background|work history)\b/i],
  ['prep_notes', /^(?:prep notes|preparation|questions|q&a|qa|answers|talking points|company|interview prep|notes)\b/i],
] as const);

/** A prep document sorted into the profile's fields, with what the AI parse found. */
export interface ParsedPrepDocument {
  name: string;
  job_description: string;
  prep_notes: string;
  resume: string;
  /** Length of the normalised text. */
  totalChars: number;
  recommendedStrategy: ProfilePromptMode;
  company: string;
  role: string;
  interviewer: string;
  interview_brief: string;
  parsedWith: 'llm' | 'heuristic';
}

/** What the heading-based parse finds on its own. */
export type HeuristicPrepDocument = Pick<
  ParsedPrepDocument,
  'name' | 'job_description' | 'prep_notes' | 'resume' | 'totalChars' | 'recommendedStrategy'
>;

/** The model's reply to the parse prompt, every field trimmed. */
export interface PrepParseReply {
  profile_name: string;
  company: string;
  role: string;
  interviewer: string;
  job_description: string;
  resume: string;
  interview_brief: string;
}

const DEFAULT_NAME = 'Interview prep';
const NAME_MAX_CHARS = 120;
const BODY_SECTION = 'body';
const TRUNCATION_NOTE = '[Document truncated for parsing — full text is still stored for the interview.]';

function normalise(text: string): string {
  return text.replaceAll('\r\n', '\n').trim();
}

/** The first level-1 heading, else the file name without its text extension, else a default. */
export function deriveName(text: string, fileName?: string): string {
  const heading = /^#[ \t]+(.*)$/m.exec(text)?.[1]?.trim() ?? '';
  if (heading !== '') return heading.slice(0, NAME_MAX_CHARS);
  const base = (fileName ?? '').replace(/\.(?:md|markdown|txt)$/i, '').trim();
  return base !== '' ? base : DEFAULT_NAME;
}

/**
 * Sections under headings of levels 1 to 3, keyed by heading text in order of
 * first appearance; a repeated heading keeps the later body. Empty sections
 * and text before the first heading are left out. Without any heading the
 * whole text is the one section "body".
 */
export function splitMarkdownSections(text: string): Map<string, string> {
  const normalised = normalise(text);
  const headings = [...normalised.matchAll(/^#{1,3}[ \t]+(.*)$/gm)];
  const sections = new Map<string, string>();
  if (headings.length === 0) {
    sections.set(BODY_SECTION, normalised);
    return sections;
  }
  headings.forEach((heading, i) => {
    const start = heading.index + heading[0].length;
    const end = headings[i + 1]?.index ?? normalised.length;
    const body = normalised.slice(start, end).trim();
    if (body !== '') sections.set((heading[1] ?? '').trim(), body);
  });
  return sections;
}

export function classifySection(heading: string): PrepSectionKind | null {
  const text = heading.trim();
  return SECTION_ALIASES.find(([, pattern]) => pattern.test(text))?.[0] ?? null;
}

function appendBlock(field: string, body: string): string {
  return field === '' ? body : `${field}\n\n${body}`.trim();
}

/** The heading-based parse: pure and synchronous. */
export function parsePrepMarkdown(content: string, fileName?: string): HeuristicPrepDocument {
  const text = normalise(content);
  const result: HeuristicPrepDocument = {
    name: deriveName(text, fileName),
    job_description: '',
    prep_notes: '',
    resume: '',
    totalChars: text.length,
    recommendedStrategy: resolveContextStrategy('auto', text.length),
  };
  const sections = splitMarkdownSections(text);
  if (sections.size === 1 && sections.has(BODY_SECTION)) return { ...result, prep_notes: text };

  const setAside: string[] = [];
  for (const [heading, body] of sections) {
    const kind = classifySection(heading);
    if (kind === null) setAside.push(`## ${heading}\n\n${body}`);
    else result[kind] = appendBlock(result[kind], body);
  }
  if (setAside.length > 0) result.prep_notes = appendBlock(result.prep_notes, setAside.join('\n\n').trim());
  if (result.job_description === '' && result.prep_notes === '' && result.resume === '') result.prep_notes = text;
  return result;
}

export const PREP_PARSE_SYSTEM_PROMPT = `You analyse interview prep markdown documents. Their structure varies widely: AI-generated notes, Q&A scripts, STAR stories, system design post-mortems, company intel, YAML front matter.

Goal: extract structured fields for a live interview assistant. Respond with ONLY valid JSON (no markdown fences, no commentary) in this exact shape:
{
  "profile_name": "short label, e.g. Acme — Staff Engineer (Mar 2025)",
  "company": "company name or empty string",
  "role": "job title or empty string",
  "interviewer": "interviewer name or role if mentioned, else empty string",
  "job_description": "summary of the role and company context: what they do, stage, stack, why the role exists (max 2500 chars)",
  "resume": "the candidate's background, experience, projects, talking points and fit, synthesised from sections such as fit, experience bullets and STAR stories (max 4000 chars)",
  "interview_brief": "2-3 sentences on the interview's format, stage and what to emphasise (max 500 chars)"
}

Rules:
- profile_name is concise and names the company and role when possible.
- Do not put full question-and-answer scripts in job_description or resume; keep themes and key stories only.
- Preserve specific project names, metrics and people from the source.
- When YAML front matter is present, use it for metadata.
- For a post-mortem or retrospective, job_description is what was tested and resume is what the candidate should internalise next time.`;

function textField(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

/** Reads the JSON object in a model reply, prose around it allowed. */
export function parseLlmPrepJson(reply: string): PrepParseReply {
  const trimmed = reply.trim();
  const start = trimmed.indexOf('{');
  const end = trimmed.lastIndexOf('}');
  if (start < 0 || end < start) throw new Error('Model did not return JSON');
  const parsed: unknown = JSON.parse(trimmed.slice(start, end + 1));
  const fields = (typeof parsed === 'object' && parsed !== null ? parsed : {}) as Record<string, unknown>;
  const profileName = textField(fields.profile_name);
  if (profileName === '') throw new Error('Model JSON missing profile_name');
  return {
    profile_name: profileName,
    company: textField(fields.company),
    role: textField(fields.role),
    interviewer: textField(fields.interviewer),
    job_description: textField(fields.job_description),
    resume: textField(fields.resume),
    interview_brief: textField(fields.interview_brief),
  };
}

/** The model's fields laid over the heading-based parse; prep notes, size and strategy stay heading-based. */
export function mergeHeuristicWithLlm(heuristic: HeuristicPrepDocument, reply: PrepParseReply): ParsedPrepDocument {
  const interviewer = reply.interviewer !== '' ? `Interviewer: ${reply.interviewer}` : '';
  return {
    ...heuristic,
    name: reply.profile_name !== '' ? reply.profile_name : heuristic.name,
    company: reply.company,
    role: reply.role,
    interviewer: reply.interviewer,
    job_description: reply.job_description !== '' ? reply.job_description : heuristic.job_description,
    resume: reply.resume !== '' ? reply.resume : heuristic.resume,
    interview_brief: [reply.interview_brief, interviewer].filter((part) => part !== '').join(' '),
    parsedWith: 'llm',
  };
}

export interface PrepParseArgs {
  content: string;
  fileName?: string;
  /** Default true. */
  useLlm?: boolean;
}

function parseInput(content: string, fileName?: string): string {
  const trimmed = content.trim();
  const text =
    trimmed.length > PREP_PARSE_INPUT_LIMIT ? `${trimmed.slice(0, PREP_PARSE_INPUT_LIMIT)}\n\n${TRUNCATION_NOTE}` : trimmed;
  const name = fileName !== undefined && fileName !== '' ? fileName : 'prep.md';
  return `File name: ${name}\n\n---\n\n${text}`;
}

/** The AI parse over the heading-based one; never fails. */
export async function parsePrepDocument({ content, fileName, useLlm = true }: PrepParseArgs): Promise<ParsedPrepDocument> {
  const heuristic: ParsedPrepDocument = {
    ...parsePrepMarkdown(content, fileName),
    company: '',
    role: '',
    interviewer: '',
    interview_brief: '',
    parsedWith: 'heuristic',
  };
  if (!useLlm) return heuristic;
  try {
    const reply = await collectTextFromStream(
      fetchAIResponse({
        systemPrompt: PREP_PARSE_SYSTEM_PROMPT,
        userMessage: parseInput(content, fileName),
        rawSystemPrompt: true,
      }),
    );
    if (reply === '') return heuristic;
    return mergeHeuristicWithLlm(heuristic, parseLlmPrepJson(reply));
  } catch (error) {
    console.warn('LLM prep parse failed, using heuristic parser:', error);
    return heuristic;
  }
}
