/**
 * A prep document made the active interview profile: whole in the profile
 * ("full") or in the wiki index, retrieved in pieces ("rag").
 */
import { ingestWikiDocument } from '../knowledge/embedding';
import {
  createContextProfile,
  getActiveContextProfile,
  setActiveContextProfile,
  type ContextProfile,
  type ContextStrategy,
} from '../stores/profiles';
import { parsePrepDocument, resolveContextStrategy } from './parse';

export interface PrepImportArgs {
  content: string;
  fileName?: string;
  /** Default true. */
  useLlmParse?: boolean;
  /** Default: the parse's recommended strategy. */
  contextStrategy?: ContextStrategy;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Parses, stores (indexing when retrieval is chosen) and activates; resolves with the active profile. */
export async function importPrepMarkdownProfile({
  content,
  fileName,
  useLlmParse = true,
  contextStrategy,
}: PrepImportArgs): Promise<ContextProfile> {
  const text = content.trim();
  const parsed = await parsePrepDocument({ content: text, fileName, useLlm: useLlmParse });
  const requested = contextStrategy ?? parsed.recommendedStrategy;
  let resolved = resolveContextStrategy(requested, parsed.totalChars);

  let documentId: number | null = null;
  let fellBack = false;
  if (resolved === 'rag') {
    try {
      ({ documentId } = await ingestWikiDocument({ title: parsed.name, content: text, sourceName: fileName ?? null }));
    } catch (error) {
      console.warn('RAG ingest failed, falling back to full context:', messageOf(error));
      resolved = 'full';
      fellBack = true;
    }
  }

  const brief = parsed.interview_brief !== '' ? `Interview brief: ${parsed.interview_brief}\n\n` : '';
  const profile = await createContextProfile({
    name: parsed.name,
    job_description: parsed.job_description,
    resume: parsed.resume,
    prep_notes: resolved === 'full' ? brief + text : brief.trim(),
    wiki_document_id: documentId,
    context_strategy: resolved === 'full' ? 'full' : requested,
    profile_type: 'interview_prep',
  });
  if (fellBack) console.info('Embeddings unavailable — saved with full prep text instead of RAG index.');

  await setActiveContextProfile(profile.id);
  const active = await getActiveContextProfile();
  if (active === null) throw new Error('Failed to activate imported prep profile');
  return active;
}
