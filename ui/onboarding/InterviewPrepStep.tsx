/**
 * The onboarding's first interview prep: materials in, the service researches
 * the company and drafts the prep, the user reviews it, and saving imports it
 * as the active interview profile.
 */
import { CircleCheck, Loader2 } from 'lucide-react';
import { useMemo, useState } from 'react';
import { QuotaExceededError } from '../answers/managed';
import { PrepResearchProgress } from '../dashboard/prep/PrepResearchProgress';
import type { PrepResearchResponse } from '../bridge';
import { Button, Markdown } from '../kit';
import {
  buildPrepMarkdownPreview,
  completeHrPrepImport,
  getInterviewType,
  getPrepSession,
  interviewTypeLabel,
  researchHrPrep,
  toErrorMessage,
} from '../prep';
import { SkipButton, StepFrame, type StepProps } from './OnboardingSteps';
import { PrepMaterialFields, type PrepMaterials } from './PrepMaterialFields';

const MIN_JOB_DESCRIPTION_CHARS = 20;

type View = 'form' | 'researching' | 'review' | 'importing';

/** Blank optional texts are left out of what is sent. */
function optional(text: string): string | undefined {
  const trimmed = text.trim();
  return trimmed === '' ? undefined : trimmed;
}

function openingState() {
  const session = getPrepSession();
  const research = session?.research ?? null;
  const materials: PrepMaterials = {
    jobDescription: session?.jobDescription ?? '',
    resume: session?.resume ?? '',
    notes: session?.extraNotes ?? '',
  };
  const ready = session?.status === 'ready' || session?.status === 'imported';
  return { materials, research, view: (ready ? 'review' : 'form') as View };
}

export function InterviewPrepStep({ onNext, onSkip }: StepProps) {
  const [opening] = useState(openingState);
  const [materials, setMaterials] = useState(opening.materials);
  const [research, setResearch] = useState<PrepResearchResponse | null>(opening.research);
  const [view, setView] = useState<View>(opening.view);
  const [error, setError] = useState<string | null>(null);
  const type = getInterviewType() ?? 'hr';

  const sent = () => ({
    jobDescription: materials.jobDescription.trim(),
    resume: optional(materials.resume),
    extraNotes: optional(materials.notes),
  });

  const preview = useMemo(
    () =>
      research === null
        ? ''
        : buildPrepMarkdownPreview({
            jobDescription: materials.jobDescription.trim(),
            resume: optional(materials.resume),
            extraNotes: optional(materials.notes),
            research,
          }),
    [research, materials],
  );

  const runResearch = async () => {
    setError(null);
    if (materials.jobDescription.trim().length < MIN_JOB_DESCRIPTION_CHARS) {
      setError('Paste a job description (at least 20 characters).');
      return;
    }
    setView('researching');
    try {
      setResearch(await researchHrPrep({ ...sent(), interviewType: type }));
      setView('review');
    } catch (failure) {
      setError(
        failure instanceof QuotaExceededError
          ? 'Quota exceeded — upgrade or try again next period.'
          : toErrorMessage(failure, 'Research failed. Try again.'),
      );
      setView('form');
    }
  };

  const save = async () => {
    if (research === null) return;
    setError(null);
    setView('importing');
    try {
      await completeHrPrepImport({ ...sent(), research });
      onNext();
    } catch (failure) {
      setError(toErrorMessage(failure, 'Import failed.'));
      setView('review');
    }
  };

  const errorLine = error !== null && (
    <p className="onboarding__error" role="alert">
      {error}
    </p>
  );

  if (view === 'researching') {
    return (
      <div className="onboarding__researching">
        <PrepResearchProgress />
        <p className="onboarding__text">Researching company and drafting prep with suggested answers…</p>
      </div>
    );
  }

  if (view === 'importing') {
    return (
      <div className="onboarding__busy" aria-busy="true">
        <Loader2 size={32} className="hv-spinner" aria-hidden="true" />
        <p className="onboarding__text">Saving prep and building embeddings for live overlay…</p>
      </div>
    );
  }

  if (view === 'review' && research !== null) {
    const questions = research.behavioral_questions?.length ?? 0;
    return (
      <StepFrame
        icon={CircleCheck}
        heading="Review your prep"
        text={
          <p className="onboarding__text" data-testid="onboarding-prep-summary">
            {research.company || 'Company'} — {research.role || 'Role'}
            {questions > 0 && ` · ${questions} likely questions`}
          </p>
        }
        actions={
          <>
            <Button variant="outline" onClick={() => setView('form')}>
              Edit materials
            </Button>
            <SkipButton onSkip={onSkip} />
            <Button onClick={() => void save()}>Save &amp; continue</Button>
          </>
        }
      >
        <div className="hv-frosted-card onboarding__preview">
          <Markdown>{preview}</Markdown>
        </div>
        {errorLine}
      </StepFrame>
    );
  }

  return (
    <StepFrame
      heading={`Build your ${interviewTypeLabel(type).toLowerCase()} prep`}
      text={
        <p className="onboarding__text">
          Fetch from a URL or paste markdown — we&apos;ll research and index prep for live overlay RAG.
        </p>
      }
      actions={
        <>
          <SkipButton onSkip={onSkip} />
          <Button
            disabled={materials.jobDescription.trim().length < MIN_JOB_DESCRIPTION_CHARS}
            onClick={() => void runResearch()}
          >
            Research &amp; prep
          </Button>
        </>
      }
    >
      <PrepMaterialFields materials={materials} onChange={setMaterials} />
      {errorLine}
    </StepFrame>
  );
}
