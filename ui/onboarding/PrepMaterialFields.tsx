/** The prep step's materials: job description, resume and extra notes. */
import type { KeyboardEvent } from 'react';
import { Textarea } from '../kit';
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

// Typing here is the user's text, not a command for the page.
const keepKeys = (event: KeyboardEvent) => event.stopPropagation();

export function PrepMaterialFields({ materials, onChange }: PrepMaterialFieldsProps) {
  const set = (patch: Partial<PrepMaterials>) => onChange({ ...materials, ...patch });
  return (
    <div className="onboarding__materials">
      <label className="onboarding__field">
        <span className="onboarding__label">Job description</span>
        <Textarea
          rows={5}
          placeholder="Paste the full job posting…"
          value={materials.jobDescription}
          onChange={(event) => set({ jobDescription: event.target.value })}
          onKeyDown={keepKeys}
        />
      </label>
      <ResumeUploadField value={materials.resume} onChange={(resume) => set({ resume })} />
      <label className="onboarding__field">
        <span className="onboarding__label">Extra notes (optional)</span>
        <Textarea
          rows={3}
          placeholder="Company research, talking points, questions to ask…"
          value={materials.notes}
          onChange={(event) => set({ notes: event.target.value })}
          onKeyDown={keepKeys}
        />
      </label>
    </div>
  );
}
