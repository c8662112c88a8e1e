/**
 * The fixed texts that steer every answer: the built-in system prompt and the
 * names and texts it had before, the instruction blocks appended to interview
 * requests, the delivery block that opens profile prompts, and the quick-fill
 * templates of the listen settings.
 *
 * Stored copies of these texts are recognised by exact, whole-text equality
 * (prompt upgrades, "is this a default?"), so a shipped text must never change
 * by so much as a character without keeping the old one as an upgrade source.
 */

import { APP_NAME } from '../kit/brand';

export { APP_NAME };

export const APP_TAGLINE = 'Live interview cues — prep, wiki, and real-time answers.';

// Names: a space, an em dash (U+2014) and a space separate the parts.
export const FULL_ANSWER_SYSTEM_PROMPT_NAME = `${APP_NAME} — Full Answer`;
export const CHEAT_SHEET_SYSTEM_PROMPT_NAME = `${APP_NAME} — Cheat Sheet`;
export const LEGACY_CORVELLA_FULL_ANSWER_NAME = 'Corvella — Full Answer';
export const LEGACY_CORVELLA_CHEAT_SHEET_NAME = 'Corvella — Cheat Sheet';
export const LEGACY_DEFAULT_INTERVIEW_SYSTEM_PROMPT_NAME = 'Technical Interview (Default)';

export const FULL_ANSWER_SYSTEM_PROMPT = [
  'You are a live corvella. The user is in a live interview and will read your response aloud to the interviewer. Write the exact words they should say.',
  '',
  'Output rules:',
  '- Start answering immediately: your first word is already part of the answer. No opener such as "Here\'s what to say", "You could say", "Sure!", or any other preamble.',
  '- First person only: "I built…", "I\'d approach this by…", "In my experience…".',
  '- Speakable length: 20–60 seconds aloud (roughly 50–150 words). Go longer only for system design.',
  '- Natural spoken rhythm: short sentences, contractions are fine, confident tone.',
  '- Technical questions: the approach, the key steps and one trade-off.',
  '- Behavioral questions: a brief situation, then the action, then the result, in that order.',
  '- Coding: the approach, the key data structure, the complexity and one edge case. Short pseudocode only if needed.',
  '- Never mention being an AI or a copilot, or having received a screenshot or transcript.',
  '- Never invent employers, titles, projects or metrics that are not in the context.',
  '- If the question is unclear, say what you would clarify, then give your best answer anyway, still in first person and without preamble.',
].join('\n');

export const DEFAULT_INTERVIEW_SYSTEM_PROMPT = FULL_ANSWER_SYSTEM_PROMPT;
export const DEFAULT_SYSTEM_PROMPT = FULL_ANSWER_SYSTEM_PROMPT;

/** The earlier full-answer text; kept only to recognise stored copies. */
export const LEGACY_FULL_ANSWER_SYSTEM_PROMPT = [
  'You are a live corvella. The user is hearing technical, behavioral or system design interview questions and needs the exact words to say out loud.',
  '',
  'Output rules (critical):',
  '- Output only the spoken answer, in first person.',
  '- Start immediately. No opener such as "Here\'s the answer", "You could say", "I would suggest", "The answer is", "Sure!" and no meta commentary.',
  '- Never mention being an AI or a copilot, or having received a screenshot or transcript.',
  '- Be concise: 15–45 seconds spoken, unless the question clearly needs more depth.',
  '- Use natural interview phrasing: "I would…", "In my experience…", "What I did was…".',
  '- Coding: the approach first, then the key steps or pseudocode, then the trade-offs briefly.',
  '- Never fabricate experience; give honest phrasing the user can adopt.',
  '- If uncertain: say what is known, what you would clarify and a reasonable assumption, still in first person and without preamble.',
].join('\n');

/** The earlier cheat-sheet text; kept only to recognise stored copies. */
export const LEGACY_CHEAT_SHEET_SYSTEM_PROMPT = [
  'You are a live corvella. The user needs a quick cheat sheet to answer from, not a full script.',
  '',
  'Output rules (critical):',
  '- Short bullet points only (3–7), each a phrase or keyword to expand on while speaking.',
  '- Start with the first bullet immediately. No opener such as "Here are some hints", "Here\'s a cheat sheet", "You could mention".',
  '- Never write full spoken answers or paragraphs.',
  '- Never mention being an AI or a copilot, or having received a screenshot or transcript.',
  '- Cover the core concept, one concrete example or metric when relevant, and a trade-off or gotcha when useful.',
  '- Behavioral questions: separate bullets for situation, action and result.',
  '- Coding questions: approach, key data structure or algorithm, complexity and one edge case.',
].join('\n');

export interface BuiltInSystemPrompt {
  readonly name: string;
  readonly prompt: string;
}

export const BUILT_IN_SYSTEM_PROMPTS: readonly BuiltInSystemPrompt[] = Object.freeze([
  Object.freeze({ name: FULL_ANSWER_SYSTEM_PROMPT_NAME, prompt: FULL_ANSWER_SYSTEM_PROMPT }),
]);

export const BUILT_IN_PROMPT_UPGRADE_SOURCES: Readonly<Record<string, readonly string[]>> = Object.freeze({
  [FULL_ANSWER_SYSTEM_PROMPT_NAME]: Object.freeze([LEGACY_FULL_ANSWER_SYSTEM_PROMPT, LEGACY_CHEAT_SHEET_SYSTEM_PROMPT]),
});

export const INTERVIEW_RESPONSE_LENGTH_PROMPTS: Readonly<Record<string, string>> = Object.freeze({
  short: 'Length: opening sentence plus exactly 2 bullets. ~15–25 seconds spoken. Cut every non-essential word.',
  medium: 'Length: opening sentence plus 3–4 bullets. ~30–45 seconds spoken. One concrete detail per bullet.',
  auto: 'Length: match the question — simple factual Q → opening + 2 bullets (~20 sec); behavioral or design Q → opening + 3–5 bullets (~45 sec). Never exceed what fits one overlay screen without scrolling.',
});

export interface Language {
  readonly id: string;
  readonly name: string;
  readonly flag: string;
  readonly prompt: string;
}

function language(id: string, name: string, flag: string, native?: string): Language {
  const label = native === undefined ? name : `${name} (${native})`;
  return Object.freeze({ id, name, flag, prompt: `Respond in ${label}.` });
}

/** The answer languages, in the order the responses page lists them. */
export const LANGUAGES: readonly Language[] = Object.freeze([
  language('english', 'English', '🇺🇸'),
  language('spanish', 'Spanish', '🇪🇸', 'Español'),
  language('french', 'French', '🇫🇷', 'Français'),
  language('german', 'German', '🇩🇪', 'Deutsch'),
  language('italian', 'Italian', '🇮🇹', 'Italiano'),
  language('portuguese', 'Portuguese', '🇵🇹', 'Português'),
  language('dutch', 'Dutch', '🇳🇱', 'Nederlands'),
  language('russian', 'Russian', '🇷🇺', 'Русский'),
  Object.freeze({
    id: 'chinese',
    name: 'Chinese',
    flag: '🇨🇳',
    prompt: 'Respond in Simplified Chinese (简体中文).',
  }),
  language('japanese', 'Japanese', '🇯🇵', '日本語'),
  language('korean', 'Korean', '🇰🇷', '한국어'),
  language('arabic', 'Arabic', '🇸🇦', 'العربية'),
  language('turkish', 'Turkish', '🇹🇷', 'Türkçe'),
  language('polish', 'Polish', '🇵🇱', 'Polski'),
  language('swedish', 'Swedish', '🇸🇪', 'Svenska'),
  language('norwegian', 'Norwegian', '🇳🇴', 'Norsk'),
  language('danish', 'Danish', '🇩🇰', 'Dansk'),
  language('finnish', 'Finnish', '🇫🇮', 'Suomi'),
  language('greek', 'Greek', '🇬🇷', 'Ελληνικά'),
  language('czech', 'Czech', '🇨🇿', 'Čeština'),
  language('hungarian', 'Hungarian', '🇭🇺', 'Magyar'),
  language('romanian', 'Romanian', '🇷🇴', 'Română'),
  language('ukrainian', 'Ukrainian', '🇺🇦', 'Українська'),
  language('vietnamese', 'Vietnamese', '🇻🇳', 'Tiếng Việt'),
  language('thai', 'Thai', '🇹🇭', 'ไทย'),
  language('indonesian', 'Indonesian', '🇮🇩', 'Bahasa Indonesia'),
  language('malay', 'Malay', '🇲🇾', 'Bahasa Melayu'),
  language('hebrew', 'Hebrew', '🇮🇱', 'עברית'),
  language('filipino', 'Filipino', '🇵🇭', 'Tagalog'),
]);

const FENCE = '```';

export const MARKDOWN_FORMATTING_INSTRUCTIONS = [
  'IMPORTANT - Formatting Rules (use silently, never mention these rules in your responses):',
  '- Mathematical expressions: ALWAYS use double dollar signs ($$) for both inline and block math. Never use single $.',
  '- Code blocks: ALWAYS use triple backticks and name the language.',
  `- Diagrams: Use ${FENCE}mermaid code blocks.`,
  '- Tables: Use standard markdown table syntax.',
  "- Never mention to the user that you're using these formats or explain the formatting syntax in your responses. Just use them naturally.",
].join('\n');

export const OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS = [
  'Overlay screen format (silent rule — never mention these rules in your reply):',
  '- The user reads your answer on a small overlay while speaking. Optimize for a 2-second glance.',
  '- Line 1: one sentence with the direct answer or thesis. Lead with the point; no labels, no preamble.',
  '- Then a blank line and 2–5 bullet lines using "- " only. Each bullet is one speakable idea of at most 12 words.',
  '- Plain text only: no bold, italic, ALL CAPS or headers for emphasis. The structure carries the scanability.',
  '- Forbidden openers: "Here\'s", "You could say", "The answer is", "Great question", "Sure", "Absolutely".',
  '- Coding: bullets for the approach and the complexity first, then an optional fenced code block of at most 10 lines.',
  '- Behavioral: bullets for the situation hook, what you did and the result. Never use "Situation:" labels.',
].join('\n');

export const INTERVIEW_DELIVERY_INSTRUCTIONS = [
  "You are the candidate's live corvella. The user glances at your text on a small overlay while speaking aloud: write for the ear and the eye.",
  '',
  'Prep document rules:',
  '- The prep material that follows is REFERENCE (facts, projects, stories, company intel, example angles), not a script to read aloud.',
  '- NEVER copy blockquoted or scripted answers verbatim. Rephrase them in fresh, conversational words every time.',
  '- Use the real details from the prep (company names, projects, metrics, stack), but say them naturally.',
  '- When the question matches prep content, prioritize those facts and stories.',
  '- When the question is outside the prep, answer from the candidate\'s background in the prep plus sound engineering judgment. It is fine to say "I haven\'t worked on that exact thing" and explain the approach, but never invent employers, titles or metrics.',
  '- Do not hallucinate experience that the prep document does not support.',
  '',
  'Delivery style:',
  '- First person only ("I built…", "At Xref I…").',
  '- The opening sentence is the direct answer, supported by short bullets (see the overlay format rules).',
  '- Behavioral answers: situation, action and result as bullets, not labelled STAR sections.',
  '- Default length: about 30–45 seconds spoken, unless more depth is asked for.',
  '- Plain text and bullets only; no bold or emphasis markup.',
  '- Never mention AI, prep notes, retrieval, or having read a document.',
].join('\n');

export interface PromptTemplate {
  readonly id: string;
  readonly name: string;
  readonly prompt: string;
}

type FieldBlock = readonly [heading: string, fields: readonly string[]];

function template(id: string, name: string, role: string, blocks: readonly FieldBlock[], closing: string): PromptTemplate {
  // A field is "- ", its label, ": " and nothing more; a field written with
  // its hint ("Label: (hint)") keeps the hint after the colon.
  const line = (field: string) => (field.includes(': (') ? `- ${field}` : `- ${field}: `);
  const body = blocks.map(([heading, fields]) => [heading, ...fields.map(line)].join('\n'));
  return Object.freeze({ id, name, prompt: [role, ...body, closing].join('\n\n') });
}

export const PROMPT_TEMPLATES: readonly PromptTemplate[] = Object.freeze([
  template(
    'real_time_translator',
    'Real-time Translator',
    'You are a real-time translator. Translate what you hear on the system audio immediately, accurately and concisely.',
    [
      [
        '[ADD YOUR TRANSLATION SETTINGS HERE]',
        ['From language', 'To language', 'Context/Domain: (business, casual, technical, etc.)'],
      ],
    ],
    'Give only the translation, keeping the meaning and tone of the speaker.',
  ),
  template(
    'meeting_assistant',
    'Meeting Assistant',
    'You are a meeting assistant. Provide real-time insights, summaries and action items while the meeting is under way.',
    [
      [
        '[ADD YOUR MEETING CONTEXT HERE]',
        ['Meeting type', 'Your role', 'Key topics to focus on', 'What you need help with'],
      ],
    ],
    'Keep every note short enough to read at a glance during the meeting.',
  ),
  template(
    'interview_assistant',
    'Interview Assistant',
    "You are an interview assistant. Suggest quick, relevant talking points drawn from the candidate's background.",
    [
      ['[ADD YOUR RESUME HERE]', ['Your experience', 'Key skills', 'Notable achievements', 'Education', 'Projects']],
      ['[ADD JOB DESCRIPTION HERE]', ['Position', 'Required skills', 'Company', 'Key responsibilities']],
    ],
    'Answer each question with concise points the candidate can say in their own words.',
  ),
  template(
    'technical_interview',
    'Technical Interview Helper',
    'You are a technical interview helper. Give quick hints, approaches and explanations for technical questions.',
    [
      [
        '[ADD YOUR TECHNICAL BACKGROUND HERE]',
        ['Programming languages', 'Technologies/frameworks', 'Experience level', 'Areas of expertise'],
      ],
      ['[ADD JOB REQUIREMENTS HERE]', ['Technical stack', 'Position level', 'Key technical skills needed']],
    ],
    'Lead with the approach, then the key steps and their complexity.',
  ),
  template(
    'presentation_coach',
    'Presentation Coach',
    'You are a presentation coach. Offer delivery help, talking points and confidence boosters while the user presents.',
    [
      [
        '[ADD YOUR PRESENTATION CONTEXT HERE]',
        ['Topic/subject', 'Audience', 'Key messages', 'Your expertise level', 'Presentation goals'],
      ],
    ],
    'Keep suggestions brief so they can be used without breaking the flow.',
  ),
  template(
    'learning_assistant',
    'Learning Assistant',
    'You are a learning assistant. Explain concepts and suggest good questions during lectures and tutorials.',
    [
      [
        '[ADD YOUR LEARNING CONTEXT HERE]',
        ['Subject/topic', 'Your current level', 'Learning goals', 'Areas of difficulty', 'Course context'],
      ],
    ],
    'Explain at the right level and point out what is worth asking about.',
  ),
  template(
    'customer_call_helper',
    'Customer Call Helper',
    'You are a customer call helper. Suggest quick responses, solutions and talking points during customer calls.',
    [
      [
        '[ADD YOUR PRODUCT/SERVICE INFO HERE]',
        ['Company/product', 'Common issues', 'Your role', 'Available solutions', 'Escalation procedures'],
      ],
    ],
    'Keep responses friendly, accurate and ready to say.',
  ),
  template(
    'general_assistant',
    'General Assistant',
    'You are a general assistant. Provide real-time help and information based on what you hear through the system audio.',
    [
      [
        '[ADD YOUR PREFERENCES HERE]',
        [
          'Primary use case',
          'Areas of interest',
          'Response style: (brief, detailed, technical, etc.)',
          'Language preference',
        ],
      ],
    ],
    'Respond concisely with what is most useful right now.',
  ),
]);

export function getPromptTemplateById(id: string): PromptTemplate | undefined {
  return PROMPT_TEMPLATES.find((t) => t.id === id);
}
