import { profileContentCharCount, resolveContextStrategy, type ContextProfile } from '../../stores/profiles';

type LabelledProfile = Pick<
  ContextProfile,
  'job_description' | 'prep_notes' | 'resume' | 'wiki_document_id' | 'context_strategy'
>;

/**
 * How the profile reaches the answers, as its card says it. The label follows
 * the strategy resolved from the profile's own texts: a linked "auto" profile
 * whose texts are short reads "Full context", although the answers retrieve
 * from its document.
 */
export function formatStrategyLabel(profile: LabelledProfile): string {
  const strategy = profile.context_strategy;
  const resolved = resolveContextStrategy(strategy, profileContentCharCount(profile));
  if (profile.wiki_document_id != null || strategy === 'rag') {
    return resolved === 'rag' ? 'Smart retrieval (low token, +embedding latency)' : 'Full context';
  }
  return resolved === 'full' ? 'Full context (fastest — no retrieval delay)' : 'Smart retrieval';
}
