/** The prep step's materials: a job posting to fetch, job description, resume and extra notes. */
import { JobDescriptionUrlFetch, MaterialsText, type UrlFetchTexts } from '../dashboard/prep/MaterialsPanel';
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

export function PrepMaterialFields({ materials, onChange }: PrepMaterialFieldsProps) {
  const set = (patch: Partial<PrepMaterials>) => onChange({ ...materials, ...patch });
  return (
    <div className="onboarding__materials">
      <JobDescriptionUrlFetch texts={URL_FETCH_TEXTS} onFetched={(jobDescription) => set({ jobDescription })} />
      <MaterialsText
        id="onboarding-jd"
        label="Job description"
        rows={5}
        placeholder="Paste the full job posting…"
        value={materials.jobDescription}
        onChange={(jobDescription) => set({ jobDescription })}
        drop={{ compact: true, title: 'Drop job description (.md)', description: '.md or .txt' }}
      />
      <ResumeUploadField value={materials.resume} onChange={(resume) => set({ resume })} />
      <MaterialsText
        id="onboarding-notes"
        label="Extra notes (optional)"
        rows={3}
        placeholder="Company research, talking points, questions to ask…"
        value={materials.notes}
        onChange={(notes) => set({ notes })}
        drop={{ compact: true, title: 'Drop notes (.md)', description: '.md or .txt · PDF support in phase 2' }}
      />
    </div>
  );
}
