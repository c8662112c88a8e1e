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

interface TextWithDropProps {
  id: string;
  label: string;
  rows: number;
  placeholder: string;
  dropTitle: string;
  dropDescription: string;
  value: string;
  onChange: (text: string) => void;
}

/** A text area and, under it, a drop zone whose file is merged into the text. */
function TextWithDrop({ id, label, rows, placeholder, dropTitle, dropDescription, value, onChange }: TextWithDropProps) {
  return (
    <div className="onboarding__field">
      <label className="onboarding__label" htmlFor={id}>
        {label}
      </label>
      <Textarea
        id={id}
        rows={rows}
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={keepKeys}
      />
      <MarkdownDropZone
        compact
        title={dropTitle}
        description={dropDescription}
        onFile={(file, text) => onChange(mergeUploadedText(value, text, file.name))}
      />
    </div>
  );
}

export function PrepMaterialFields({ materials, onChange }: PrepMaterialFieldsProps) {
  const set = (patch: Partial<PrepMaterials>) => onChange({ ...materials, ...patch });
  return (
    <div className="onboarding__materials">
      <JobDescriptionUrlFetch texts={URL_FETCH_TEXTS} onFetched={(jobDescription) => set({ jobDescription })} />
      <TextWithDrop
        id="onboarding-jd"
        label="Job description"
        rows={5}
        placeholder="Paste the full job posting…"
        dropTitle="Drop job description (.md)"
        dropDescription=".md or .txt"
        value={materials.jobDescription}
        onChange={(jobDescription) => set({ jobDescription })}
      />
      <ResumeUploadField value={materials.resume} onChange={(resume) => set({ resume })} />
      <TextWithDrop
        id="onboarding-notes"
        label="Extra notes (optional)"
        rows={3}
        placeholder="Company research, talking points, questions to ask…"
        dropTitle="Drop notes (.md)"
        dropDescription=".md or .txt · PDF support in phase 2"
        value={materials.notes}
        onChange={(notes) => set({ notes })}
      />
    </div>
  );
}
