ALTER TABLE context_profiles ADD COLUMN profile_type TEXT NOT NULL DEFAULT 'generic';

CREATE INDEX IF NOT EXISTS idx_context_profiles_type ON context_profiles(profile_type);

CREATE TABLE IF NOT EXISTS prep_agent_sessions (
    id TEXT PRIMARY KEY,
    messages_json TEXT NOT NULL DEFAULT '[]',
    interview_type TEXT,
    user_intent TEXT NOT NULL DEFAULT '',
    job_description TEXT NOT NULL DEFAULT '',
    resume TEXT NOT NULL DEFAULT '',
    extra_notes TEXT NOT NULL DEFAULT '',
    prep_markdown TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'active',
    context_profile_id INTEGER,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
