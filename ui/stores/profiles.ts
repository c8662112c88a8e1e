/**
 * Interview profiles (what the user prepared for one interview and how it
 * reaches the AI), the block that puts the active one into the system text,
 * and the one row of interview settings.
 */
import { INTERVIEW_DELIVERY_INSTRUCTIONS } from '../answers/prompts';
import { getDatabase, type Database, type SqlValue } from './database';
import { LOCAL_EMBEDDING_MODEL } from './wiki';

export type ContextStrategy = 'auto' | 'full' | 'rag';
export type ProfileType = 'generic' | 'interview_prep';
export type ProfilePromptMode = 'full' | 'rag';

export interface ContextProfile {
  id: number;
  name: string;
  job_description: string;
  prep_notes: string;
  resume: string;
  is_active: number;
  created_at: string;
  updated_at: string;
  wiki_document_id: number | null;
  context_strategy: ContextStrategy;
  profile_type: ProfileType;
}

export interface CreateContextProfileInput {
  name: string;
  job_description?: string | null;
  prep_notes?: string | null;
  resume?: string | null;
  wiki_document_id?: number | null;
  context_strategy?: ContextStrategy | null;
  profile_type?: ProfileType | null;
}

export interface ContextProfilePatch {
  name?: string;
  job_description?: string;
  prep_notes?: string;
  resume?: string;
  wiki_document_id?: number | null;
  context_strategy?: ContextStrategy;
}

export interface InterviewSettings {
  ragEnabled: boolean;
  embeddingModel: string;
  wikiSyncPath: string;
  wikiSyncEnabled: boolean;
}

export type InterviewSettingsPatch = { [K in keyof InterviewSettings]?: InterviewSettings[K] | null };

export const DEFAULTS: Readonly<InterviewSettings> = Object.freeze({
  ragEnabled: true,
  embeddingModel: LOCAL_EMBEDDING_MODEL,
  wikiSyncPath: '',
  wikiSyncEnabled: false,
});

const PROFILE_COLUMNS =
  'id, name, job_description, prep_notes, resume, is_active, created_at, updated_at, ' +
  'wiki_document_id, context_strategy, profile_type';

const RAG_LINKED_DOCUMENT_LINE =
  'A large prep document is linked to this profile. Retrieved excerpts appear below when relevant. ' +
  'Combine them with the summaries here — still speak naturally, never read scripts verbatim.';

type ProfileRow = Omit<ContextProfile, 'wiki_document_id' | 'context_strategy' | 'profile_type'> &
  Partial<Pick<ContextProfile, 'wiki_document_id' | 'context_strategy' | 'profile_type'>>;

export function normalizeProfile(row: ProfileRow): ContextProfile {
  return {
    ...row,
    wiki_document_id: row.wiki_document_id ?? null,
    context_strategy: row.context_strategy ?? 'auto',
    profile_type: row.profile_type ?? 'generic',
  };
}

function checkedName(name: string): string {
  const trimmed = name.trim();
  if (trimmed === '') throw new Error('Profile name cannot be empty');
  return trimmed;
}

async function profileById(db: Database, id: number): Promise<ContextProfile | null> {
  const [row] = await db.select<ProfileRow>(`SELECT ${PROFILE_COLUMNS} FROM context_profiles WHERE id = ?`, [id]);
  return row === undefined ? null : normalizeProfile(row);
}

export async function createContextProfile(input: CreateContextProfileInput): Promise<ContextProfile> {
  const name = checkedName(input.name);
  const db = await getDatabase();
  const { lastInsertId } = await db.execute(
    'INSERT INTO context_profiles (name, job_description, prep_notes, resume, wiki_document_id, context_strategy, profile_type) ' +
      'VALUES (?, ?, ?, ?, ?, ?, ?)',
    [
      name,
      (input.job_description ?? '').trim(),
      (input.prep_notes ?? '').trim(),
      (input.resume ?? '').trim(),
      input.wiki_document_id ?? null,
      input.context_strategy ?? 'auto',
      input.profile_type ?? 'generic',
    ],
  );
  const created = await profileById(db, lastInsertId);
  if (created === null) throw new Error('Failed to retrieve created context profile');
  return created;
}

export async function getAllContextProfiles(): Promise<ContextProfile[]> {
  const db = await getDatabase();
  const rows = await db.select<ProfileRow>(`SELECT ${PROFILE_COLUMNS} FROM context_profiles ORDER BY updated_at DESC`);
  return rows.map(normalizeProfile);
}

export async function getActiveContextProfile(): Promise<ContextProfile | null> {
  const db = await getDatabase();
  const [row] = await db.select<ProfileRow>(
    `SELECT ${PROFILE_COLUMNS} FROM context_profiles WHERE is_active = 1 ORDER BY id LIMIT 1`,
  );
  return row === undefined ? null : normalizeProfile(row);
}

/**
 * Clears the flag everywhere, then sets it on the one profile. Two separate
 * statements: an unknown id leaves no profile active.
 */
export async function setActiveContextProfile(id: number): Promise<void> {
  const db = await getDatabase();
  await db.execute('UPDATE context_profiles SET is_active = 0');
  const { rowsAffected } = await db.execute(
    "UPDATE context_profiles SET is_active = 1, updated_at = datetime('now') WHERE id = ?",
    [id],
  );
  if (rowsAffected === 0) throw new Error('Context profile not found');
}

export async function updateContextProfile(id: number, patch: ContextProfilePatch): Promise<ContextProfile> {
  // Column names come from this fixed list, in this order, never from the
  // patch's own keys.
  const sets: string[] = [];
  const values: SqlValue[] = [];
  if (patch.name !== undefined) {
    sets.push('name = ?');
    values.push(checkedName(patch.name));
  }
  for (const column of ['job_description', 'prep_notes', 'resume'] as const) {
    const value = patch[column];
    if (value !== undefined) {
      sets.push(`${column} = ?`);
      values.push(value.trim());
    }
  }
  if (patch.wiki_document_id !== undefined) {
    sets.push('wiki_document_id = ?');
    values.push(patch.wiki_document_id);
  }
  if (patch.context_strategy !== undefined) {
    sets.push('context_strategy = ?');
    values.push(patch.context_strategy);
  }
  if (sets.length === 0) throw new Error('No fields to update');
  sets.push("updated_at = datetime('now')");
  const db = await getDatabase();
  await db.execute(`UPDATE context_profiles SET ${sets.join(', ')} WHERE id = ?`, [...values, id]);
  const updated = await profileById(db, id);
  if (updated === null) throw new Error('Context profile not found after update');
  return updated;
}

export async function deactivateAllContextProfiles(): Promise<void> {
  const db = await getDatabase();
  await db.execute('UPDATE context_profiles SET is_active = 0');
}

/** Deletes the profile; a linked wiki document stays. */
export async function deleteContextProfile(id: number): Promise<void> {
  const db = await getDatabase();
  const { rowsAffected } = await db.execute('DELETE FROM context_profiles WHERE id = ?', [id]);
  if (rowsAffected === 0) throw new Error('Context profile not found');
}

/** Characters (UTF-16 units) of the job description, prep notes and resume together. */
export function profileContentCharCount(profile: Pick<ContextProfile, 'job_description' | 'prep_notes' | 'resume'>) {
  return (profile.job_description ?? '').length + (profile.prep_notes ?? '').length + (profile.resume ?? '').length;
}

/** The largest prep text an "auto" profile keeps whole in the system text; above it, excerpts are retrieved. */
export const FULL_CONTEXT_CHAR_LIMIT = 40_000;

/** "full" and "rag" stay as asked; anything else ("auto") is "full" up to the limit, else "rag". */
export function resolveContextStrategy(requested: string, charCount: number): ProfilePromptMode {
  if (requested === 'full' || requested === 'rag') return requested;
  return charCount <= FULL_CONTEXT_CHAR_LIMIT ? 'full' : 'rag';
}

/** The profile's block of the system text: whole material ("full") or summaries around retrieved excerpts ("rag"). */
export function buildContextProfilePrompt(
  profile: Pick<ContextProfile, 'name' | 'job_description' | 'prep_notes' | 'resume'>,
  mode: ProfilePromptMode = 'full',
): string {
  const rag = mode === 'rag';
  const parts = [INTERVIEW_DELIVERY_INSTRUCTIONS, `Active interview: ${profile.name}`];
  if (rag) parts.push(RAG_LINKED_DOCUMENT_LINE);
  const jobDescription = (profile.job_description ?? '').trim();
  const resume = (profile.resume ?? '').trim();
  const prepNotes = (profile.prep_notes ?? '').trim();
  if (jobDescription !== '') parts.push(`Role & company context:\n${jobDescription}`);
  if (resume !== '') parts.push(`${rag ? 'Candidate background (summary):' : 'Candidate background:'}\n${resume}`);
  if (prepNotes !== '') parts.push(`${rag ? 'Notes:' : 'Full prep document:'}\n${prepNotes}`);
  return parts.join('\n\n');
}

// ---- Interview settings -------------------------------------------------------------

interface SettingsRow {
  rag_enabled: number;
  embedding_model: string | null;
  wiki_sync_path: string | null;
  wiki_sync_enabled: number;
}

export function rowToSettings(row: SettingsRow): InterviewSettings {
  return {
    ragEnabled: Number(row.rag_enabled) === 1,
    embeddingModel: row.embedding_model || LOCAL_EMBEDDING_MODEL,
    wikiSyncPath: row.wiki_sync_path ?? '',
    wikiSyncEnabled: Number(row.wiki_sync_enabled) === 1,
  };
}

/**
 * Creates row 1 on the local model when it is missing. The schema's own seed
 * made it on the cloud model, so a fresh database keeps that one.
 */
export async function ensureSettingsRow(): Promise<void> {
  const db = await getDatabase();
  await db.execute('INSERT OR IGNORE INTO interview_settings (id, rag_enabled, embedding_model) VALUES (1, 1, ?)', [
    LOCAL_EMBEDDING_MODEL,
  ]);
}

async function readSettings(db: Database): Promise<InterviewSettings> {
  const [row] = await db.select<SettingsRow>(
    'SELECT rag_enabled, embedding_model, wiki_sync_path, wiki_sync_enabled FROM interview_settings WHERE id = 1',
  );
  return row === undefined ? { ...DEFAULTS } : rowToSettings(row);
}

export async function getInterviewSettings(): Promise<InterviewSettings> {
  await ensureSettingsRow();
  return readSettings(await getDatabase());
}

/** Fields left out (or null) keep their value; every column of row 1 is written at once. */
export async function updateInterviewSettings(patch: InterviewSettingsPatch): Promise<InterviewSettings> {
  await ensureSettingsRow();
  const db = await getDatabase();
  const current = await readSettings(db);
  const next: InterviewSettings = {
    ragEnabled: patch.ragEnabled ?? current.ragEnabled,
    embeddingModel: patch.embeddingModel ?? current.embeddingModel,
    wikiSyncPath: patch.wikiSyncPath ?? current.wikiSyncPath,
    wikiSyncEnabled: patch.wikiSyncEnabled ?? current.wikiSyncEnabled,
  };
  await db.execute(
    'UPDATE interview_settings SET rag_enabled = ?, embedding_model = ?, wiki_sync_path = ?, wiki_sync_enabled = ? WHERE id = 1',
    [next.ragEnabled ? 1 : 0, next.embeddingModel.trim(), next.wikiSyncPath.trim(), next.wikiSyncEnabled ? 1 : 0],
  );
  return getInterviewSettings();
}
