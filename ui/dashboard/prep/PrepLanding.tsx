import { Briefcase, NotebookPen, Sparkles } from 'lucide-react';
import { Card, CardContent, CardHeader, CardTitle, cn } from '../../kit';
import type { InterviewPrepAgent } from '../../prep/agent';
import { INTERVIEW_TYPE_OPTIONS } from '../../prep/interviewTypes';
import { getSavedResume } from '../../prep/resume';
import { ResumeUploadField } from '../../prep/ResumeUploadField';
import type { MaterialsMode } from './steps';

export interface PrepLandingProps {
  agent: InterviewPrepAgent;
  onPickMode: (mode: MaterialsMode) => void;
}

const CHOICES = [
  {
    mode: 'agent',
    icon: Sparkles,
    title: 'AI research',
    text: "Paste the job description. We'll research the company and generate a full prep pack.",
    badge: 'Recommended',
  },
  {
    mode: 'own',
    icon: NotebookPen,
    title: 'My own prep',
    text: 'Upload or paste your own notes, cheat sheet, or prep materials — skip AI research.',
    badge: null,
  },
] as const;

/** The first screen: the resume, the way of preparing and, optionally, the kind of interview. */
export function PrepLanding({ agent, onPickMode }: PrepLandingProps) {
  const hasSavedResume = getSavedResume() !== null;
  return (
    <div className="prep-landing">
      <Card className="prep-landing__resume">
        <CardHeader>
          <CardTitle className="prep-landing__resume-title">
            <Briefcase aria-hidden="true" />
            Your resume
            {hasSavedResume && <span className="prep-badge">Saved</span>}
          </CardTitle>
        </CardHeader>
        <CardContent>
          <ResumeUploadField value={agent.resume} onChange={agent.setResume} />
        </CardContent>
      </Card>

      <h2 className="prep-landing__question">How do you want to prepare?</h2>
      <div className="prep-landing__choices">
        {CHOICES.map(({ mode, icon: Icon, title, text, badge }) => (
          <button
            key={mode}
            type="button"
            className="prep-choice"
            data-mode={mode}
            onClick={() => {
              onPickMode(mode);
              agent.goToMaterials(agent.interviewType ?? 'hr');
            }}
          >
            <span className="prep-choice__head">
              <Icon className="prep-choice__icon" aria-hidden="true" />
              <span className="prep-choice__title">{title}</span>
              {badge !== null && <span className="prep-badge prep-badge--accent">{badge}</span>}
            </span>
            <span className="prep-choice__text">{text}</span>
          </button>
        ))}
      </div>

      <h3 className="prep-landing__types-title">Interview type (optional)</h3>
      <div className="prep-landing__types">
        {INTERVIEW_TYPE_OPTIONS.map(({ id, title, icon: Icon }) => (
          <button
            key={id}
            type="button"
            className={cn('prep-type', agent.interviewType === id && 'prep-type--selected')}
            aria-pressed={agent.interviewType === id}
            onClick={() => agent.confirmType(id)}
          >
            <Icon className="prep-type__icon" aria-hidden="true" />
            <span>{title}</span>
          </button>
        ))}
      </div>
    </div>
  );
}
