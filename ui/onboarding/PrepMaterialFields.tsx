/** The prep step's materials: a job posting to fetch, job description, resume and extra notes. */
import type { KeyboardEvent } from 'react';
import { JobDescriptionUrlFetch, type UrlFetchTexts } from '../dashboard/prep/MaterialsPanel';
import { mergeUploadedText } from '../dashboard/prep/mergeUploadedText';
import { Textarea } from '../kit';
import { MarkdownDropZone } from '../knowledge/WikiPieces';
import { ResumeUploadField } from '../prep';

export interface PrepMaterials {
  jobDescription: string;
  resume: string;
  notes: string;
}

export interface PrepMaterialFieldsProps {
  materials: PrepMaterials;
  onChange: (materials: PrepMaterials) => void;
}

const URL_FETCH_TEXTS: UrlFetchTexts = {
  hint: 'Paste a public careers page URL to auto-fill the job description.',
  failure: 'Could not fetch this URL. Paste the job description manually.',
  afterFailure: ' You can paste or upload the job description below.',
};

// Typing here is the user's text, not a command for the page.
const keepKeys = (event: KeyboardEvent) => event.stopPropagation();

export function PrepMaterialFields({ materials, onChange }: PrepMaterialFieldsProps) {
  const set = (patch: Partial<PrepMaterials>) => onChange({ ...materials, ...patch });
  return (
    <div className="onboarding__materials">
      <JobDescriptionUrlFetch texts={URL_FETCH_TEXTS} onFetched={(jobDescription) => set({ jobDescription })} />
      <div className="onboarding__field">
        <label className="onboarding__label" htmlFor="onboarding-jd">
          Job description
        </label>
        <Textarea
          id="onboarding-jd"
          rows={5}
          placeholder="Paste the full job posting…"
          value={materials.jobDescription}
          onChange={(event) => set({ jobDescription: event.target.value })}
          onKeyDown={keepKeys}
        />
        <MarkdownDropZone
          compact
          title="Drop job description (.md)"
          description=".md or .txt"
          onFile={(file, text) => set({ jobDescription: mergeUploadedText(materials.jobDescription, text, file.name) })}
        />
      </div>
      <ResumeUploadField value={materials.resume} onChange={(resume) => set({ resume })} />
      <div className="onboarding__field">
        <label className="onboarding__label" htmlFor="onboarding-notes">
          Extra notes (optional)
        </label>
        <Textarea
          id="onboarding-notes"
          rows={3}
          placeholder="Company research, talking points, questions to ask…"
          value={materials.notes}
          onChange={(event) => set({ notes: event.target.value })}
          onKeyDown={keepKeys}
        />
        <MarkdownDropZone
          compact
          title="Drop notes (.md)"
          description=".md or .txt · PDF support in phase 2"
          onFile={(file, text) => set({ notes: mergeUploadedText(materials.notes, text, file.name) })}
        />
      </div>
    </div>
  );
}
