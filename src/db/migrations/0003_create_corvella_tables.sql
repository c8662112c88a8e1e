CREATE TABLE IF NOT EXISTS context_profiles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    job_description TEXT NOT NULL DEFAULT '',
    prep_notes TEXT NOT NULL DEFAULT '',
    resume TEXT NOT NULL DEFAULT '',
    is_active INTEGER NOT NULL DEFAULT 0 CHECK (is_active IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS wiki_documents (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    source_name TEXT NOT NULL DEFAULT '',
    content TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS wiki_chunks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    document_id INTEGER NOT NULL,
    chunk_index INTEGER NOT NULL,
    text TEXT NOT NULL,
    embedding TEXT NOT NULL,
    FOREIGN KEY (document_id) REFERENCES wiki_documents(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS interview_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    rag_enabled INTEGER NOT NULL DEFAULT 1 CHECK (rag_enabled IN (0, 1)),
    embedding_model TEXT NOT NULL DEFAULT 'text-embedding-3-small',
    embedding_api_key TEXT NOT NULL DEFAULT ''
);

CREATE INDEX IF NOT EXISTS idx_context_profiles_active ON context_profiles(is_active);
CREATE INDEX IF NOT EXISTS idx_wiki_chunks_document_id ON wiki_chunks(document_id);

INSERT OR IGNORE INTO interview_settings (id, rag_enabled, embedding_model, embedding_api_key)
VALUES (1, 1, 'text-embedding-3-small', '');
