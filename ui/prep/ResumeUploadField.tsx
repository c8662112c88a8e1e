import { Loader2, Upload, X } from 'lucide-react';
import { useState } from 'react';
import { Button, cn, Textarea, useFileDrop } from '../kit';
import { isPdfFile, parsePdfToText } from './pdf';
import { clearSavedResume, getSavedResume, saveResume } from './resume';
import './resume.css';

export const PDF_ERROR = 'Could not parse PDF. Try exporting as .txt or copy-paste your resume.';

export interface ResumeUploadFieldProps {
  value: string;
  /** The new text: typed, loaded from a file, or read from a PDF. */
  onChange: (text: string) => void;
}

/** The resume of the prep screens: typed or uploaded (PDF, markdown, text), and kept for later interviews. */
export function ResumeUploadField({ value, onChange }: ResumeUploadFieldProps) {
  const [readingPdf, setReadingPdf] = useState(false);
  const [pdfError, setPdfError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(() => getSavedResume());

  const take = async (file: File | undefined) => {
    if (file === undefined || readingPdf) return;
    setPdfError(null);
    if (!isPdfFile(file)) {
      try {
        onChange(await file.text());
      } catch (error) {
        console.error('Failed to read resume file:', error);
      }
      return;
    }
    setReadingPdf(true);
    try {
      onChange(await parsePdfToText(file));
    } catch (error) {
      console.error('Failed to read PDF resume:', error);
      setPdfError(PDF_ERROR);
    } finally {
      setReadingPdf(false);
    }
  };

  const { dragging, zone, chooser } = useFileDrop((file) => void take(file), readingPdf);

  const trimmed = value.trim();
  const unsaved = trimmed !== '' && trimmed !== (saved ?? '').trim();

  return (
    <div className="resume-field">
      <div className="resume-field__head">
        <span className="resume-field__label">Resume (optional)</span>
        {saved !== null && (
          <span className="resume-field__badge">
            Saved resume loaded
            <button
              type="button"
              className="resume-field__clear"
              title="Clear saved resume"
              aria-label="Clear saved resume"
              onClick={() => {
                clearSavedResume();
                setSaved(null);
              }}
            >
              <X aria-hidden="true" />
            </button>
          </span>
        )}
      </div>
      <Textarea
        rows={4}
        value={value}
        placeholder="Paste resume or key bullets…"
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => event.stopPropagation()}
      />
      <div
        {...zone}
        className={cn(
          'resume-field__upload',
          dragging && 'resume-field__upload--over',
          readingPdf && 'resume-field__upload--busy',
        )}
      >
        {readingPdf ? (
          <>
            <Loader2 className="hv-spinner" aria-hidden="true" />
            <span>Parsing PDF…</span>
          </>
        ) : (
          <>
            <Upload aria-hidden="true" />
            <span className="resume-field__upload-title">Drop or click to upload resume</span>
            <span className="resume-field__upload-kinds">.pdf · .md · .txt</span>
          </>
        )}
        <input {...chooser} accept=".md,.markdown,.txt,.pdf" />
      </div>
      {pdfError !== null && <p className="resume-field__error">{pdfError}</p>}
      {unsaved && (
        <Button
          size="sm"
          variant="outline"
          className="resume-field__save"
          onClick={() => {
            saveResume(value);
            setSaved(trimmed);
          }}
        >
          Save for future interviews
        </Button>
      )}
    </div>
  );
}
