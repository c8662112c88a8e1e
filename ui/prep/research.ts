/** The service's research of a company and role, and the import of the document made from it. */
import { QuotaExceededError } from '../answers/managed';
import { prepResearchViaBackend, type PrepResearchResponse } from '../bridge';
import type { ContextProfile } from '../stores/profiles';
import { toErrorMessage } from './errors';
import { importPrepMarkdownProfile } from './importProfile';
import { buildPrepMarkdownFromResearch, type PrepResearchFields } from './markdown';
import { attachPrepResearch, createPrepSession, markPrepSessionImported, updatePrepSession } from './session';

const MIN_JOB_DESCRIPTION_CHARS = 20;
const QUOTA_MARKER = 'quota_exceeded';

export interface PrepResearchInput {
  jobDescription: string;
  resume?: string;
  extraNotes?: string;
  interviewType?: string;
  companyHint?: string;
  useWebSearch?: boolean;
  userIntent?: string;
}

export async function runPrepResearch(input: PrepResearchInput): Promise<PrepResearchResponse> {
  const jobDescription = input.jobDescription.trim();
  if (jobDescription.length < MIN_JOB_DESCRIPTION_CHARS) {
    throw new Error('Job description must be at least 20 characters');
  }
  try {
    return await prepResearchViaBackend({
      request: {
        job_description: jobDescription,
        resume: (input.resume ?? '').trim(),
        extra_notes: (input.extraNotes ?? '').trim(),
        interview_type: input.interviewType ?? 'hr',
        company_hint: (input.companyHint ?? '').trim(),
        use_web_search: input.useWebSearch ?? true,
        user_intent: (input.userIntent ?? '').trim(),
      },
    });
  } catch (error) {
    const text = toErrorMessage(error, String(error));
    if (text.includes(QUOTA_MARKER)) throw new QuotaExceededError();
    throw error instanceof Error ? error : new Error(text);
  }
}

export type HrPrepInput = Pick<PrepResearchInput, 'jobDescription' | 'resume' | 'extraNotes' | 'interviewType'>;

/** A research recorded in a new prep session, which is ready once the result is in. */
export async function researchHrPrep(input: HrPrepInput): Promise<PrepResearchResponse> {
  const interviewType = input.interviewType ?? 'hr';
  createPrepSession({
    interviewType,
    jobDescription: input.jobDescription,
    resume: input.resume,
    extraNotes: input.extraNotes,
  });
  updatePrepSession({ status: 'researching' });
  const research = await runPrepResearch({ ...input, interviewType });
  attachPrepResearch(research);
  return research;
}

export interface HrPrepImportInput {
  jobDescription: string;
  resume?: string;
  extraNotes?: string;
  research: PrepResearchFields;
  /** Default true. */
  useLlmParse?: boolean;
}

/** The research's document imported into the wiki index as the active profile (whole, when indexing fails). */
export async function completeHrPrepImport(input: HrPrepImportInput): Promise<ContextProfile> {
  const document = buildPrepMarkdownFromResearch({
    jobDescription: input.jobDescription,
    resume: input.resume ?? '',
    extraNotes: input.extraNotes,
    research: input.research,
  });
  const company = input.research.company ?? '';
  const profile = await importPrepMarkdownProfile({
    content: document,
    fileName: `${company !== '' ? company : 'interview'}-prep.md`,
    useLlmParse: input.useLlmParse ?? true,
    contextStrategy: 'rag',
  });
  markPrepSessionImported();
  return profile;
}
