/** The onboarding's step sequence, its choice lists and what it stores of its own. */
import { Briefcase, Sparkles, type LucideIcon } from 'lucide-react';
import {
  MACOS_SPEECH_PROVIDER_ID,
  MANAGED_STT_PROVIDER_ID,
  MANAGED_STT_TURBO_PROVIDER_ID,
  STT_AUTO_PROVIDER_ID,
  WINDOWS_SPEECH_PROVIDER_ID,
} from '../interview/engines';
import { isInterviewType } from '../prep';
import type { UseCase } from '../prep';
import type { Platform } from '../settings/platform';
import { safeLocalStorage, STORAGE_KEYS } from '../settings/storage';

export type StepId =
  'welcome' | 'useCase' | 'interviewType' | 'interviewPrep' | 'profile' | 'microphone' | 'screen' | 'stt' | 'done';

export function buildStepSequence(platform: Platform, useCase: string | null, interviewType: string | null): StepId[] {
  const steps: StepId[] = ['welcome', 'useCase'];
  if (useCase === 'interview') {
    steps.push('interviewType');
    if (isInterviewType(interviewType)) steps.push('interviewPrep');
  }
  steps.push('profile', 'microphone', 'screen', 'stt', 'done');
  return platform === 'macos' ? steps : steps.filter((step) => step !== 'screen');
}

/**
 * The position after "Next" on `position`, or null when the onboarding ends:
 * the end is that of the sequence as it stood before the step stored its choice.
 */
export function positionAfterNext(position: number, sequenceBefore: readonly StepId[]): number | null {
  return position + 1 >= sequenceBefore.length ? null : position + 1;
}

/** The step shown at `position`; the last one when the sequence became shorter than the position. */
export function stepAt(sequence: readonly StepId[], position: number): StepId {
  return sequence[Math.min(position, sequence.length - 1)]!;
}

export interface UseCaseOption {
  id: UseCase;
  title: string;
  description: string;
  icon: LucideIcon;
}

export const OPTIONS: readonly UseCaseOption[] = Object.freeze([
  {
    id: 'interview',
    title: 'Interview prep',
    description: 'Live cues for HR, technical, and behavioral rounds.',
    icon: Briefcase,
  },
  {
    id: 'other',
    title: 'Other use case',
    description: 'Meetings, sales calls, or general live assistance.',
    icon: Sparkles,
  },
]);

export const ONBOARDING_ROLES: readonly string[] = Object.freeze([
  'Software Engineer',
  'Data Scientist',
  'Product Manager',
  'Designer',
  'Finance',
  'Consulting',
  'Other',
]);

export const ONBOARDING_INDUSTRIES: readonly string[] = Object.freeze([
  'Technology',
  'Finance / Banking',
  'Healthcare',
  'Education',
  'Consulting',
  'Media / Entertainment',
  'Government / Public Sector',
  'Manufacturing',
  'Other',
]);

const STT_DESCRIPTIONS: Readonly<Record<string, string>> = Object.freeze({
  [STT_AUTO_PROVIDER_ID]: 'Automatic — on-device when possible, Durar Izeri otherwise',
  [MACOS_SPEECH_PROVIDER_ID]: 'Apple Speech (on-device)',
  [WINDOWS_SPEECH_PROVIDER_ID]: 'Windows Speech (on-device)',
  [MANAGED_STT_TURBO_PROVIDER_ID]: 'Durar Izeri STT (Groq turbo)',
  [MANAGED_STT_PROVIDER_ID]: 'Halvore Cloud (faster-whisper)',
});

/** The speech engine in words: a known id's description, else the id, "Automatic" when empty. */
export function describeStt(providerId: string): string {
  if (Object.hasOwn(STT_DESCRIPTIONS, providerId)) return STT_DESCRIPTIONS[providerId]!;
  return providerId === '' ? 'Automatic' : providerId;
}

export interface ShortcutHint {
  label: string;
  keys: string;
}

/** The default shortcuts, with the platform's modifier text. */
export function shortcutHints(platform: Platform): ShortcutHint[] {
  const modifier = platform === 'macos' ? '⌘⇧' : 'Ctrl+Shift+';
  return [
    { label: 'Open Dashboard', keys: `${modifier}D` },
    { label: 'Interview mode', keys: `${modifier}M` },
    { label: 'Voice input', keys: `${modifier}A` },
    { label: 'Screenshot', keys: `${modifier}S` },
  ];
}

export interface OnboardingProfile {
  role: string;
  industry: string;
}

/** The stored role and industry; anything missing or unreadable reads as empty. */
export function getOnboardingProfile(): OnboardingProfile {
  const empty = { role: '', industry: '' };
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.ONBOARDING_PROFILE);
  if (stored === null) return empty;
  try {
    const parsed: unknown = JSON.parse(stored);
    if (typeof parsed !== 'object' || parsed === null) return empty;
    const { role, industry } = parsed as Record<string, unknown>;
    return { role: typeof role === 'string' ? role : '', industry: typeof industry === 'string' ? industry : '' };
  } catch {
    return empty;
  }
}

export function saveOnboardingProfile(profile: OnboardingProfile): void {
  safeLocalStorage.setItem(STORAGE_KEYS.ONBOARDING_PROFILE, JSON.stringify(profile));
}

export function markOnboarded(): void {
  safeLocalStorage.setItem(STORAGE_KEYS.ONBOARDED, 'true');
}
