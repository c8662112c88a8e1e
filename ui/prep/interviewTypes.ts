/** The kinds of interview that steer research and prep, with their display records. */
import { Briefcase, Code, Megaphone, MessageSquare, Phone, Users, type LucideIcon } from 'lucide-react';

export const INTERVIEW_TYPE_IDS = ['hr', 'technical', 'phone', 'general', 'professional_meeting', 'marketing'] as const;

export type InterviewType = (typeof INTERVIEW_TYPE_IDS)[number];

export interface InterviewTypeOption {
  id: InterviewType;
  title: string;
  description: string;
  icon: LucideIcon;
}

export const INTERVIEW_TYPE_OPTIONS: readonly InterviewTypeOption[] = Object.freeze([
  {
    id: 'hr',
    title: 'HR interview',
    description: 'Company research, culture signals, and STAR-style answers.',
    icon: Users,
  },
  {
    id: 'technical',
    title: 'Technical interview',
    description: 'Coding, system design, and role-specific skills from the JD.',
    icon: Code,
  },
  {
    id: 'phone',
    title: 'Phone interview',
    description: 'Screening calls, recruiter chats, and concise talking points.',
    icon: Phone,
  },
  {
    id: 'general',
    title: 'General interview',
    description: 'Mixed rounds when the format is still unclear.',
    icon: MessageSquare,
  },
  {
    id: 'professional_meeting',
    title: 'Professional meeting',
    description: 'Stakeholder syncs, client calls, and business conversations.',
    icon: Briefcase,
  },
  {
    id: 'marketing',
    title: 'Marketing interview / meeting',
    description: 'Brand, growth, and campaign-focused roles and meetings.',
    icon: Megaphone,
  },
]);

export function isInterviewType(value: unknown): value is InterviewType {
  return typeof value === 'string' && (INTERVIEW_TYPE_IDS as readonly string[]).includes(value);
}

/** The title of a known type; any other id as it is. */
export function interviewTypeLabel(id: string): string {
  return INTERVIEW_TYPE_OPTIONS.find((option) => option.id === id)?.title ?? id;
}
