ALTER TABLE context_profiles ADD COLUMN wiki_document_id INTEGER;
ALTER TABLE context_profiles ADD COLUMN context_strategy TEXT NOT NULL DEFAULT 'auto';

CREATE INDEX IF NOT EXISTS idx_context_profiles_wiki_document ON context_profiles(wiki_document_id);
