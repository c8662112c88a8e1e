/**
 * The onboarding's choices (use case, interview type) and the one prep
 * session that carries a research between screens and restarts.
 */
import type { PrepResearchResponse } from '../bridge';
import { safeLocalStorage, STORAGE_KEYS } from '../settings/storage';
import { isInterviewType, type InterviewType } from './interviewTypes';

export type UseCase = 'interview' | 'other';

export type PrepSessionStatus = 'draft' | 'researching' | 'ready' | 'imported';

export interface PrepSession {
  id: string;
  interviewType: string;
  jobDescription: string;
  resume: string;
  extraNotes: string;
  status: PrepSessionStatus;
  /** ISO 8601 with milliseconds, UTC. */
  createdAt: string;
  research?: PrepResearchResponse;
  company?: string;
  role?: string;
}

export function getUseCase(): UseCase | null {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.USE_CASE);
  return stored === 'interview' || stored === 'other' ? stored : null;
}

export function setUseCase(useCase: UseCase): void {
  safeLocalStorage.setItem(STORAGE_KEYS.USE_CASE, useCase);
}

export function getInterviewType(): InterviewType | null {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.INTERVIEW_TYPE);
  return isInterviewType(stored) ? stored : null;
}

export function setInterviewType(type: InterviewType): void {
  safeLocalStorage.setItem(STORAGE_KEYS.INTERVIEW_TYPE, type);
}

/** "prep_" + epoch milliseconds + "_" + seven random base-36 characters. */
export function newSessionId(): string {
  let suffix = '';
  while (suffix.length < 7) suffix += Math.floor(Math.random() * 36).toString(36);
  return `prep_${Date.now()}_${suffix}`;
}

/** The stored session; none when absent or not a JSON object. */
export function getPrepSession(): PrepSession | null {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.PREP_SESSION);
  if (stored === null) return null;
  try {
    const parsed: unknown = JSON.parse(stored);
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as PrepSession) : null;
  } catch {
    return null;
  }
}

export function savePrepSession(session: PrepSession): void {
  safeLocalStorage.setItem(STORAGE_KEYS.PREP_SESSION, JSON.stringify(session));
}

export interface NewPrepSession {
  interviewType: string;
  jobDescription?: string;
  resume?: string;
  extraNotes?: string;
}

/** A new draft session, replacing any stored one. */
export function createPrepSession(input: NewPrepSession): PrepSession {
  const session: PrepSession = {
    id: newSessionId(),
    interviewType: input.interviewType,
    jobDescription: input.jobDescription ?? '',
    resume: input.resume ?? '',
    extraNotes: input.extraNotes ?? '',
    status: 'draft',
    createdAt: new Date().toISOString(),
  };
  savePrepSession(session);
  return session;
}

/** The given fields laid over the stored session; nothing happens (null) when none is stored. */
export function updatePrepSession(patch: Partial<PrepSession>): PrepSession | null {
  const current = getPrepSession();
  if (current === null) return null;
  const merged = { ...current, ...patch };
  savePrepSession(merged);
  return merged;
}

/** The research result recorded: the session is then ready. */
export function attachPrepResearch(research: PrepResearchResponse): PrepSession | null {
  return updatePrepSession({ research, company: research.company, role: research.role, status: 'ready' });
}

export function markPrepSessionImported(): PrepSession | null {
  return updatePrepSession({ status: 'imported' });
}
