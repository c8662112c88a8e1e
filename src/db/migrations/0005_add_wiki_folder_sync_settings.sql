ALTER TABLE interview_settings ADD COLUMN wiki_sync_path TEXT NOT NULL DEFAULT '';
ALTER TABLE interview_settings ADD COLUMN wiki_sync_enabled INTEGER NOT NULL DEFAULT 0 CHECK (wiki_sync_enabled IN (0, 1));
