/**
 * The prep agent's record: its steps, the conversation, the materials and the
 * document, kept in local storage so a prep survives leaving the page and
 * restarting the program.
 */
import type { PrepResearchResponse } from '../../bridge';
import { safeLocalStorage, STORAGE_KEYS } from '../../settings/storage';
import { isInterviewType, type InterviewType } from '../interviewTypes';
import { buildPrepMarkdownPreview } from '../markdown';
import { getSavedResume } from '../resume';

export const PREP_AGENT_STEPS = ['intent', 'materials', 'research', 'review', 'refine', 'done'] as const;
/** The order of back and forward navigation. */
export const STEP_ORDER = PREP_AGENT_STEPS;

export type PrepAgentStep = (typeof PREP_AGENT_STEPS)[number];

export interface PrepChatMessage {
  role: 'user' | 'assistant';
  content: string;
}

export interface PrepAgentState {
  step: PrepAgentStep;
  messages: PrepChatMessage[];
  interviewType: InterviewType | null;
  jobDescription: string;
  resume: string;
  extraNotes: string;
  research: PrepResearchResponse | null;
  prepMarkdown: string;
  updatedAt: string;
}

export const WELCOME: PrepChatMessage = {
  role: 'assistant',
  content: 'Why are you using Halvore today? Tell me about the interview you are preparing for.',
};

export function defaultAgentState(): PrepAgentState {
  return {
    step: 'intent',
    messages: [WELCOME],
    interviewType: null,
    jobDescription: '',
    resume: getSavedResume() ?? '',
    extraNotes: '',
    research: null,
    prepMarkdown: '',
    updatedAt: new Date().toISOString(),
  };
}

export function isPrepAgentStep(value: unknown): value is PrepAgentStep {
  return typeof value === 'string' && (PREP_AGENT_STEPS as readonly string[]).includes(value);
}

export function stepIndex(step: PrepAgentStep): number {
  return STEP_ORDER.indexOf(step);
}

const isBlank = (text: string) => text.trim() === '';
const textOr = (value: unknown, fallback = '') => (typeof value === 'string' ? value : fallback);
/** A trimmed text, or undefined when blank: the optional inputs of research and save. */
export const optionalText = (text: string) => (isBlank(text) ? undefined : text.trim());

function isChatMessage(value: unknown): value is PrepChatMessage {
  if (typeof value !== 'object' || value === null) return false;
  const { role, content } = value as Record<string, unknown>;
  return (role === 'user' || role === 'assistant') && typeof content === 'string';
}

/** Rebuilds a stored record, or null when it is damaged beyond use. */
function restoredFrom(text: string): PrepAgentState | null {
  const stored: unknown = JSON.parse(text);
  if (typeof stored !== 'object' || stored === null) return null;
  const record = stored as Record<string, unknown>;
  if (!isPrepAgentStep(record.step) || !Array.isArray(record.messages)) return null;

  const messages = record.messages.filter(isChatMessage).map(({ role, content }): PrepChatMessage => ({ role, content }));
  const research =
    typeof record.research === 'object' && record.research !== null ? (record.research as PrepResearchResponse) : null;
  const resume = textOr(record.resume);
  return {
    step: record.step === 'research' && research === null ? 'materials' : record.step,
    messages: messages.length > 0 ? messages : [WELCOME],
    interviewType: isInterviewType(record.interviewType) ? record.interviewType : null,
    jobDescription: textOr(record.jobDescription),
    resume: resume !== '' ? resume : (getSavedResume() ?? ''),
    extraNotes: textOr(record.extraNotes),
    research,
    prepMarkdown: textOr(record.prepMarkdown),
    updatedAt: textOr(record.updatedAt),
  };
}

/** The stored agent state, or null when there is none; a damaged one is removed. */
export function getPrepAgentState(): PrepAgentState | null {
  const text = safeLocalStorage.getItem(STORAGE_KEYS.PREP_AGENT_STATE);
  if (text === null) return null;
  let restored: PrepAgentState | null;
  try {
    restored = restoredFrom(text);
  } catch {
    restored = null;
  }
  if (restored === null) clearPrepAgentState();
  return restored;
}

export function savePrepAgentState(state: PrepAgentState): void {
  safeLocalStorage.setItem(STORAGE_KEYS.PREP_AGENT_STATE, JSON.stringify(state));
}

export function clearPrepAgentState(): void {
  safeLocalStorage.removeItem(STORAGE_KEYS.PREP_AGENT_STATE);
}

/** Nothing chosen or entered yet: such a state is not worth keeping. */
export function isPristine(state: PrepAgentState): boolean {
  return (
    state.step === 'intent' &&
    state.interviewType === null &&
    state.messages.length <= 1 &&
    isBlank(state.jobDescription) &&
    isBlank(state.resume) &&
    isBlank(state.extraNotes) &&
    isBlank(state.prepMarkdown) &&
    state.research === null
  );
}

/** Stores the state stamped with the current time, or removes the key when it is pristine. */
export function persistPrepAgentState(state: PrepAgentState): void {
  if (isPristine(state)) clearPrepAgentState();
  else savePrepAgentState({ ...state, updatedAt: new Date().toISOString() });
}

/** The document shown for review: the current one, else one built from the research, else nothing. */
export function previewMarkdownOf(state: PrepAgentState): string {
  if (!isBlank(state.prepMarkdown)) return state.prepMarkdown;
  if (state.research === null) return '';
  return buildPrepMarkdownPreview({
    jobDescription: state.jobDescription.trim(),
    resume: optionalText(state.resume),
    extraNotes: optionalText(state.extraNotes),
    research: state.research,
  });
}

/** The document made of the user's own materials, without research. */
export function buildOwnPrepMarkdown({
  jobDescription,
  resume,
  extraNotes,
}: Pick<PrepAgentState, 'jobDescription' | 'resume' | 'extraNotes'>): string {
  const parts = (
    [
      ['## Job Description', jobDescription],
      ['## Resume', resume],
      ['## Notes', extraNotes],
    ] as const
  )
    .filter(([, text]) => !isBlank(text))
    .map(([heading, text]) => `${heading}\n\n${text.trim()}`);
  return parts.length > 0 ? parts.join('\n\n') : '## My Interview Prep\n\n(No materials provided)';
}
