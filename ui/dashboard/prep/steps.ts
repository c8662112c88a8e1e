import type { PrepAgentStep } from '../../prep/agent';

/** The label of each step, in step order. */
export const STEPS: ReadonlyArray<{ id: PrepAgentStep; label: string }> = [
  { id: 'intent', label: 'Intent' },
  { id: 'materials', label: 'Materials' },
  { id: 'research', label: 'Research' },
  { id: 'review', label: 'Prep ready' },
  { id: 'refine', label: 'Refine' },
  { id: 'done', label: 'Saved' },
];

/** The stages the research progress walks through while the service works. */
export const RESEARCH_STEPS = [
  'Understanding the job description',
  'Gathering company intel',
  'Drafting questions & suggested answers',
  'Building prep document',
] as const;

export type MaterialsMode = 'agent' | 'own';
