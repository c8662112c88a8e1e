import { Link2, Loader2 } from 'lucide-react';
import { useState, type KeyboardEvent } from 'react';
import { Button, cn, Input, Textarea } from '../../kit';
import { MarkdownDropZone } from '../../knowledge/WikiPieces';
import { fetchJobDescriptionFromUrl, type InterviewPrepAgent } from '../../prep/agent';
import { ResumeUploadField } from '../../prep/ResumeUploadField';
import { mergeUploadedText } from './mergeUploadedText';
import type { MaterialsMode } from './steps';

/** What is typed here is for the field alone, never a shortcut of the page. */
const keepKeys = (event: KeyboardEvent) => event.stopPropagation();

const MODES: ReadonlyArray<{ mode: MaterialsMode; label: string }> = [
  { mode: 'agent', label: 'AI research' },
  { mode: 'own', label: 'My own prep' },
];

export interface UrlFetchTexts {
  hint: string;
  /** Shown when the failure carries no message of its own. */
  failure: string;
  /** Added after any failure text. */
  afterFailure?: string;
}

const PAGE_TEXTS: UrlFetchTexts = {
  hint: 'Auto-fill job description from a public careers page URL.',
  failure: 'Could not fetch URL.',
};

/** Fills the job description from a public careers page. */
export function JobDescriptionUrlFetch({
  onFetched,
  texts = PAGE_TEXTS,
}: {
  onFetched: (jobDescription: string) => void;
  texts?: UrlFetchTexts;
}) {
  const [url, setUrl] = useState('');
  const [fetching, setFetching] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const fetchJd = async () => {
    if (url.trim() === '') {
      setError('Enter a job posting URL.');
      return;
    }
    setError(null);
    setFetching(true);
    try {
      const { job_description } = await fetchJobDescriptionFromUrl(url);
      onFetched(job_description);
    } catch (e) {
      const text = e instanceof Error && e.message.trim() !== '' ? e.message : texts.failure;
      setError(text + (texts.afterFailure ?? ''));
    } finally {
      setFetching(false);
    }
  };

  return (
    <div className="prep-field">
      <label className="prep-label" htmlFor="prep-jd-url">
        Job posting URL
      </label>
      <div className="prep-url">
        <Input
          id="prep-jd-url"
          type="url"
          placeholder="https://company.com/careers/senior-engineer"
          value={url}
          disabled={fetching}
          onChange={(event) => setUrl(event.target.value)}
          onKeyDown={keepKeys}
        />
        <Button variant="outline" disabled={fetching || url.trim() === ''} onClick={() => void fetchJd()}>
          {fetching ? (
            <>
              <Loader2 className="hv-spinner" aria-hidden="true" />
              Fetching…
            </>
          ) : (
            <>
              <Link2 aria-hidden="true" />
              Fetch JD
            </>
          )}
        </Button>
      </div>
      {error !== null ? (
        <p className="prep-field__error" role="alert">
          {error}
        </p>
      ) : (
        <p className="prep-field__hint">{texts.hint}</p>
      )}
    </div>
  );
}

export interface MaterialsTextProps {
  id: string;
  label: string;
  rows: number;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
  /** A drop zone under the field whose file's text is merged into it. */
  drop?: { compact: boolean; title: string; description: string };
}

export function MaterialsText({ id, label, rows, placeholder, value, onChange, drop }: MaterialsTextProps) {
  return (
    <div className="prep-field">
      <label className="prep-label" htmlFor={id}>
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
      {drop !== undefined && (
        <MarkdownDropZone {...drop} onFile={(file, text) => onChange(mergeUploadedText(value, text, file.name))} />
      )}
    </div>
  );
}

export interface MaterialsPanelProps {
  agent: InterviewPrepAgent;
  initialMode: MaterialsMode;
}

/** The materials: a job description for the research, or the user's own prep notes. */
export function MaterialsPanel({ agent, initialMode }: MaterialsPanelProps) {
  const [mode, setMode] = useState<MaterialsMode>(initialMode);
  const { loading } = agent;

  return (
    <div className="prep-materials">
      <div className="prep-switch" role="group" aria-label="Way of preparing">
        {MODES.map((option) => (
          <button
            key={option.mode}
            type="button"
            className={cn('prep-switch__option', mode === option.mode && 'prep-switch__option--on')}
            aria-pressed={mode === option.mode}
            onClick={() => setMode(option.mode)}
          >
            {option.label}
          </button>
        ))}
      </div>

      {mode === 'agent' ? (
        <>
          <JobDescriptionUrlFetch onFetched={agent.setJobDescription} />
          <MaterialsText
            id="prep-jd"
            label="Job description"
            rows={4}
            placeholder="Paste the full job posting…"
            value={agent.jobDescription}
            onChange={agent.setJobDescription}
            drop={{ compact: true, title: 'Drop job description (.md)', description: '.md or .txt' }}
          />
          <ResumeUploadField value={agent.resume} onChange={agent.setResume} />
          <MaterialsText
            id="prep-notes"
            label="Extra notes (optional)"
            rows={2}
            placeholder="Company research, talking points, questions to ask…"
            value={agent.extraNotes}
            onChange={agent.setExtraNotes}
          />
          <Button
            className="prep-wide"
            disabled={agent.jobDescription.trim().length < 20 || loading}
            onClick={() => void agent.runResearch()}
          >
            Run AI research
          </Button>
        </>
      ) : (
        <>
          <p className="prep-note">
            Upload or paste your own interview prep notes. We&apos;ll skip AI research and use your materials directly.
          </p>
          <ResumeUploadField value={agent.resume} onChange={agent.setResume} />
          <MaterialsText
            id="prep-own-notes"
            label="Your prep notes"
            rows={6}
            placeholder="Paste your own interview prep notes, company research, Q&A…"
            value={agent.extraNotes}
            onChange={agent.setExtraNotes}
            drop={{ compact: false, title: 'Drop your prep notes', description: '.md · .txt' }}
          />
          <Button className="prep-wide" disabled={loading} onClick={agent.skipResearch}>
            Use my prep
          </Button>
        </>
      )}
    </div>
  );
}
