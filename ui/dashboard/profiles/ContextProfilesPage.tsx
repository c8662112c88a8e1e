import { Check, Loader2, Plus, Trash2, UserRound, Zap } from 'lucide-react';
import { useState } from 'react';
import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle, Input, Selection, Textarea } from '../../kit';
import { EmbeddingStatus, MarkdownDropZone } from '../../knowledge/WikiPieces';
import { toErrorMessage } from '../../prep/errors';
import { useContextProfiles } from '../../stores/profileHooks';
import { FULL_CONTEXT_CHAR_LIMIT, type ContextProfile, type ContextStrategy } from '../../stores/profiles';
import { Empty, PageLayout } from '../frame';
import { PREP_DOCUMENTS, type ParsedPrepDocument, type PrepDocuments } from './prepDocuments';
import { formatStrategyLabel } from './strategyLabel';
import './profiles.css';

interface ProfileForm {
  name: string;
  job_description: string;
  prep_notes: string;
  resume: string;
}

const EMPTY_FORM: ProfileForm = { name: '', job_description: '', prep_notes: '', resume: '' };

interface ImportPreview {
  fileName: string;
  text: string;
  strategy: ContextStrategy;
  parsed: ParsedPrepDocument;
}

/** Counts with thousands separators, the same on every machine. */
const count = (n: number) => n.toLocaleString('en-US');

function formOf(source: ProfileForm): ProfileForm {
  return {
    name: source.name,
    job_description: source.job_description,
    prep_notes: source.prep_notes,
    resume: source.resume,
  };
}

function deliveryLine(profile: ContextProfile): string {
  const label = formatStrategyLabel(profile);
  return profile.wiki_document_id != null ? `${label} · wiki doc #${profile.wiki_document_id}` : label;
}

export interface ContextProfilesPageProps {
  /** The prep-document parser and import; without them the drop zone is disabled. */
  prep?: PrepDocuments | null;
}

/** The interview profiles: a prep file or a hand-written profile made active, the others kept for later. */
export default function ContextProfilesPage({ prep = PREP_DOCUMENTS }: ContextProfilesPageProps) {
  const {
    profiles,
    activeProfile,
    isLoading,
    error,
    refresh,
    createProfile,
    updateProfile,
    removeProfile,
    activateProfile,
    deactivateAll,
    clearError,
  } = useContextProfiles();

  const [form, setForm] = useState<ProfileForm>(EMPTY_FORM);
  const [editingId, setEditingId] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const [useAiParse, setUseAiParse] = useState(true);
  const [analysing, setAnalysing] = useState(false);
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [importing, setImporting] = useState(false);
  const [importError, setImportError] = useState<string | null>(null);

  const busyWithFile = analysing || importing;
  const editing = editingId !== null;

  const field = (key: keyof ProfileForm) => ({
    value: form[key],
    onChange: (event: { target: { value: string } }) => setForm((f) => ({ ...f, [key]: event.target.value })),
  });

  const onFile = async (file: File, text: string) => {
    if (prep === null) return;
    setImportError(null);
    setAnalysing(true);
    try {
      const parsed = await prep.parsePrepDocument({ content: text, fileName: file.name, useLlm: useAiParse });
      setPreview({ fileName: file.name, text, strategy: parsed.recommendedStrategy, parsed });
      setForm(formOf(parsed));
      setEditingId(null);
    } catch (e) {
      console.error('Failed to parse prep document:', e);
    } finally {
      setAnalysing(false);
    }
  };

  const loadForInterview = async () => {
    if (prep === null || preview === null) return;
    setImporting(true);
    setImportError(null);
    clearError();
    try {
      await prep.importPrepMarkdownProfile({
        content: preview.text,
        fileName: preview.fileName,
        contextStrategy: preview.strategy,
        useLlmParse: useAiParse,
      });
      setPreview(null);
      setForm(EMPTY_FORM);
      setEditingId(null);
      await refresh();
    } catch (e) {
      setImportError(toErrorMessage(e, 'Failed to import prep document'));
    } finally {
      setImporting(false);
    }
  };

  const save = async () => {
    if (saving || form.name.trim() === '') return;
    setSaving(true);
    clearError();
    try {
      if (editingId !== null) {
        await updateProfile(editingId, formOf(form));
      } else {
        const created = await createProfile(formOf(form));
        await activateProfile(created.id);
      }
      setForm(EMPTY_FORM);
      setEditingId(null);
    } catch (e) {
      // The form keeps what was typed, to be saved again.
      console.error('Failed to save profile:', e);
    } finally {
      setSaving(false);
    }
  };

  const cancelEditing = () => {
    setForm(EMPTY_FORM);
    setEditingId(null);
  };

  const edit = (profile: ContextProfile) => {
    setForm(formOf(profile));
    setEditingId(profile.id);
  };

  const act = (what: string, action: () => Promise<void>) => () => {
    action().catch((e: unknown) => console.error(`Failed to ${what}:`, e));
  };

  return (
    <PageLayout
      title="Interview Prep"
      description="Drop your AI-generated prep markdown before each call. One profile is active at a time — activate today's interview before you open the overlay. Keep past profiles; switch with Activate."
    >
      <div className="profiles-page">
        <div className="profiles-page__grid">
          <div className="profiles-page__column profiles-page__column--left">
            <MarkdownDropZone onFile={(file, text) => void onFile(file, text)} disabled={prep === null || busyWithFile} />
            <label className="profiles-checkbox">
              <input
                type="checkbox"
                checked={useAiParse}
                disabled={prep === null || busyWithFile}
                onChange={(event) => setUseAiParse(event.target.checked)}
              />
              <span>Parse structure with AI (Rud Irozu provider) — works with any prep format</span>
            </label>
            <EmbeddingStatus
              active={analysing}
              title="Analyzing prep document…"
              description="Reading your markdown and mapping sections with AI when enabled."
            />

            {preview !== null && (
              <PreviewCard
                preview={preview}
                importing={importing}
                importError={importError}
                onStrategy={(strategy) => setPreview((p) => (p === null ? p : { ...p, strategy }))}
                onLoad={() => void loadForInterview()}
                onCancel={() => setPreview(null)}
              />
            )}

            <Card className="profiles-manual">
              <CardHeader>
                <CardTitle>{editing ? 'Edit Profile' : 'Manual profile'}</CardTitle>
                <CardDescription>
                  Or paste sections manually. Use ## Job Description, ## Resume, and ## Prep Notes in markdown for
                  auto-splitting.
                </CardDescription>
              </CardHeader>
              <CardContent className="profiles-manual__fields">
                <Input placeholder="Profile name (e.g. Stripe Backend)" {...field('name')} />
                <Textarea rows={4} placeholder="Job description" {...field('job_description')} />
                <Textarea rows={4} placeholder="Prep notes" {...field('prep_notes')} />
                <Textarea rows={4} placeholder="Resume" {...field('resume')} />
                <div className="profiles-buttons">
                  <Button disabled={saving || form.name.trim() === ''} onClick={() => void save()}>
                    {editing ? 'Save Changes' : 'Create & Activate'}
                  </Button>
                  {editing && (
                    <Button variant="outline" onClick={cancelEditing}>
                      Cancel
                    </Button>
                  )}
                </div>
                {error !== null && <p className="profiles-error">{error}</p>}
              </CardContent>
            </Card>

            <p className="profiles-note">
              {`Full context limit: ~${Math.round(FULL_CONTEXT_CHAR_LIMIT / 1000)}k chars. Larger docs use local MiniLM embedding (Wiki settings) — no API key required.`}
            </p>
          </div>

          <div className="profiles-page__column">
            <Card className="profiles-info">
              <CardHeader>
                <CardTitle>Multiple interviews</CardTitle>
                <CardDescription>
                  You do not need to delete old profiles. Only the <strong>active</strong> profile is used in the overlay.
                  Before each interview, drop a new markdown or click <strong>Activate</strong> on an existing one.
                </CardDescription>
              </CardHeader>
              {activeProfile !== null && (
                <CardContent>
                  <Button variant="outline" size="sm" onClick={act('deactivate profiles', deactivateAll)}>
                    Deactivate all (no prep context)
                  </Button>
                </CardContent>
              )}
            </Card>

            {isLoading ? (
              <Card className="profiles-loading">
                <CardDescription>Loading profiles...</CardDescription>
              </Card>
            ) : profiles.length === 0 ? (
              <Empty
                icon={<UserRound />}
                title="No interview prep loaded"
                description="Drop a markdown file to create your first prep pack for the next call."
              />
            ) : (
              <ul className="profiles-list">
                {profiles.map((profile) => (
                  <li key={profile.id}>
                    <ProfileCard
                      profile={profile}
                      onActivate={act('activate profile', () => activateProfile(profile.id))}
                      onEdit={() => edit(profile)}
                      onDelete={act('delete profile', () => removeProfile(profile.id))}
                    />
                  </li>
                ))}
              </ul>
            )}

            {activeProfile !== null ? (
              <Card className="profiles-ready">
                <CardTitle>Ready for interview</CardTitle>
                <CardDescription>{`${activeProfile.name} is active — ${formatStrategyLabel(activeProfile)}.`}</CardDescription>
              </Card>
            ) : (
              <Card className="profiles-hint">
                <Plus className="profiles-hint__icon" aria-hidden="true" />
                <CardDescription>Drop a prep markdown file or create a profile manually.</CardDescription>
              </Card>
            )}
          </div>
        </div>
      </div>
    </PageLayout>
  );
}

interface PreviewCardProps {
  preview: ImportPreview;
  importing: boolean;
  importError: string | null;
  onStrategy: (strategy: ContextStrategy) => void;
  onLoad: () => void;
  onCancel: () => void;
}

function PreviewCard({ preview, importing, importError, onStrategy, onLoad, onCancel }: PreviewCardProps) {
  const { parsed } = preview;
  const found = parsed.company !== '' ? [parsed.company, parsed.role, parsed.interviewer].filter((t) => t !== '') : [];
  return (
    <Card className="profiles-preview" aria-label="Import preview">
      <CardHeader>
        <CardTitle className="profiles-preview__title">
          <Zap aria-hidden="true" />
          Import preview
        </CardTitle>
        <CardDescription className="profiles-preview__subtitle">
          {`${count(parsed.totalChars)} chars from ${preview.fileName}`}
        </CardDescription>
      </CardHeader>
      <CardContent className="profiles-preview__body">
        <div className="profiles-preview__facts">
          <p>
            <span className="profiles-preview__key">Parser:</span>{' '}
            {parsed.parsedWith === 'llm'
              ? 'AI (any markdown shape)'
              : 'Basic headings — add Rud Irozu API key for AI parse'}
          </p>
          <p>
            <span className="profiles-preview__key">Delivery:</span>{' '}
            {parsed.recommendedStrategy === 'full'
              ? 'Full document in prompt — fastest during the interview'
              : 'Smart retrieval — full doc embedded once, top chunks per question'}
          </p>
          {found.length > 0 && <p className="profiles-preview__found">{found.join(' · ')}</p>}
          {parsed.interview_brief !== '' && <p className="profiles-preview__brief">{parsed.interview_brief}</p>}
          <p className="profiles-preview__total">{`${count(parsed.totalChars)} chars total · full doc stored for live answers`}</p>
        </div>
        <div className="profiles-preview__mode">
          <span className="profiles-label">Delivery mode</span>
          <Selection
            selected={preview.strategy}
            onChange={(value) => onStrategy(value as ContextStrategy)}
            options={[
              { value: 'auto', label: `Auto (${parsed.recommendedStrategy})` },
              { value: 'full', label: 'Always full context (fastest)' },
              { value: 'rag', label: 'Always smart retrieval (large docs)' },
            ]}
            disabled={importing}
          />
        </div>
        <EmbeddingStatus
          active={importing}
          title="Loading interview prep…"
          description="Parsing your markdown and embedding chunks for RAG when needed. First run may download the MiniLM model (~80MB)."
        />
        <div className="profiles-buttons">
          <Button disabled={importing} onClick={onLoad}>
            {importing ? (
              <>
                <Loader2 className="hv-spinner" aria-hidden="true" />
                Preparing…
              </>
            ) : (
              'Load for interview'
            )}
          </Button>
          <Button variant="outline" disabled={importing} onClick={onCancel}>
            Cancel
          </Button>
        </div>
        {importError !== null && <p className="profiles-error">{importError}</p>}
      </CardContent>
    </Card>
  );
}

interface ProfileCardProps {
  profile: ContextProfile;
  onActivate: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

function ProfileCard({ profile, onActivate, onEdit, onDelete }: ProfileCardProps) {
  const active = profile.is_active === 1;
  return (
    <Card className="profiles-card" data-profile-id={profile.id} data-active={active}>
      <div className="profiles-card__head">
        <h3 className="profiles-card__name">{profile.name}</h3>
        {active && (
          <span className="profiles-card__active">
            <Check aria-hidden="true" />
            Active
          </span>
        )}
      </div>
      <p className="profiles-card__counts">
        {`JD ${count(profile.job_description.length)} · Prep ${count(profile.prep_notes.length)} · Resume ${count(profile.resume.length)}`}
      </p>
      <p className="profiles-card__delivery">{deliveryLine(profile)}</p>
      <div className="profiles-buttons">
        {!active && (
          <Button size="sm" onClick={onActivate}>
            Activate
          </Button>
        )}
        <Button size="sm" variant="outline" onClick={onEdit}>
          Edit
        </Button>
        <Button size="sm" variant="ghost" aria-label="Delete profile" title="Delete profile" onClick={onDelete}>
          <Trash2 aria-hidden="true" />
        </Button>
      </div>
    </Card>
  );
}
