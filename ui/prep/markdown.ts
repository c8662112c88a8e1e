/** The markdown prep document made from a research result. */
import type { PrepResearchResponse } from '../bridge';

/** What the document is built from; a stored or hand-made research may lack any field. */
export type PrepResearchFields = Partial<Omit<PrepResearchResponse, 'interview_questions'>> & {
  interview_questions?: ReadonlyArray<{ question: string; suggested_answer: string; technique?: string | null }> | null;
};

export interface PrepMarkdownInput {
  jobDescription: string;
  resume: string;
  extraNotes?: string;
  research: PrepResearchFields;
}

/** How much of the notes must already appear in the service's document for them not to be added again. */
const NOTES_PROBE_CHARS = 80;

const blank = (text: string | null | undefined) => (text ?? '').trim() === '';

export function buildPrepMarkdownFromResearch({ jobDescription, resume, extraNotes, research }: PrepMarkdownInput): string {
  const notes = (extraNotes ?? '').trim();
  const served = (research.prep_markdown ?? '').trim();
  if (served !== '') {
    if (notes === '' || served.includes(notes.slice(0, NOTES_PROBE_CHARS))) return served;
    return `${served}\n\n## Additional notes\n\n${notes}`;
  }

  const company = research.company ?? '';
  const role = research.role ?? '';
  const lines = [company !== '' && role !== '' ? `# ${company} — ${role}` : '# Interview prep'];
  const block = (heading: string, ...body: string[]) => lines.push('', heading, '', ...body);

  block('## Job description', jobDescription.trim());
  if (!blank(resume)) block('## Resume', resume.trim());
  if (notes !== '') block('## Additional notes', notes);
  if (!blank(research.company_overview)) block('## Company overview', (research.company_overview ?? '').trim());
  const signals = research.culture_signals ?? [];
  if (signals.length > 0) block('## Culture signals', ...signals.map((signal) => `- ${signal}`));

  const questions = research.interview_questions ?? [];
  const behavioural = research.behavioral_questions ?? [];
  if (questions.length > 0) {
    block('## Likely HR Interview Questions & Suggested Answers');
    questions.forEach((q, i) => {
      lines.push(`### Q${i + 1}: ${q.question.trim()}`, '', `**Suggested answer:** ${q.suggested_answer.trim()}`);
      if (!blank(q.technique)) lines.push('', `**Technique:** ${(q.technique ?? '').trim()}`);
      lines.push('');
    });
  } else if (behavioural.length > 0) {
    block('## Likely HR / behavioral questions', ...behavioural.map((q, i) => `${i + 1}. ${q}`));
  }
  return lines.join('\n');
}

/** The same document for previews, where the resume may not be known yet. */
export function buildPrepMarkdownPreview(input: Omit<PrepMarkdownInput, 'resume'> & { resume?: string }): string {
  return buildPrepMarkdownFromResearch({ ...input, resume: input.resume ?? '' });
}
