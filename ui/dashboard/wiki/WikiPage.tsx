import { BookOpen, FileText, FolderOpen, Loader2, Trash2 } from 'lucide-react';
import { useCallback, useMemo, useState, type ChangeEvent } from 'react';
import { WikiFolderPicker } from '../../knowledge/WikiFolderPicker';
import { useWikiDocuments, useWikiSync } from '../../knowledge/wikiHooks';
import { pickWikiFolder, pickWikiMarkdownFiles } from '../../knowledge/wikiImport';
import { isWikiIndexSource } from '../../knowledge/wikiIndex';
import { EmbeddingStatus } from '../../knowledge/WikiPieces';
import {
  Button,
  Card,
  CardContent,
  CardDescription,
  CardHeader,
  CardTitle,
  Input,
  Selection,
  Switch,
  Textarea,
} from '../../kit';
import { useInterviewSettings } from '../../stores/profileHooks';
import type { InterviewSettingsPatch } from '../../stores/profiles';
import { errorMessage } from '../../stores/database';
import { EMBEDDING_MODEL_OPTIONS, isLocalEmbeddingModel } from '../../stores/wiki';
import { Empty, PageLayout } from '../frame';
import './wikiPage.css';

interface SwitchRowProps {
  label: string;
  hint: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

function SwitchRow({ label, hint, checked, onChange }: SwitchRowProps) {
  return (
    <div className="hv-settings-row wiki-page__switch-row">
      <div>
        <p className="wiki-page__switch-label">{label}</p>
        <p className="wiki-page__hint">{hint}</p>
      </div>
      <Switch checked={checked} onCheckedChange={onChange} aria-label={label} />
    </div>
  );
}

/** A stored UTC time ("YYYY-MM-DD HH:MM:SS") in the webview's locale and zone; unreadable text as it is. */
function formatUpdatedAt(stored: string): string {
  const time = new Date(`${stored.replace(' ', 'T')}Z`);
  return Number.isNaN(time.getTime()) ? stored : time.toLocaleString();
}

/** The file's name without its last extension. */
function titleOfFileName(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot === -1 ? name : name.slice(0, dot);
}

export function WikiPage() {
  const wiki = useWikiDocuments();
  const { settings, saveSettings } = useInterviewSettings();
  const [title, setTitle] = useState('');
  const [text, setText] = useState('');
  const [folderPath, setFolderPath] = useState('');
  const [selectedFiles, setSelectedFiles] = useState<Set<string>>(() => new Set());
  const [message, setMessage] = useState<string | null>(null);

  // Loading or saving the settings shows the stored folder again.
  const [shownSettings, setShownSettings] = useState(settings);
  if (settings !== shownSettings) {
    setShownSettings(settings);
    if (settings !== null) setFolderPath(settings.wikiSyncPath.trim());
  }

  const save = useCallback(
    (patch: InterviewSettingsPatch) => {
      saveSettings(patch).catch((e: unknown) => console.error('Failed to save wiki settings:', e));
    },
    [saveSettings],
  );

  const { refresh } = wiki;
  const onSynced = useCallback(() => void refresh(), [refresh]);
  useWikiSync({ enabled: settings?.wikiSyncEnabled ?? false, folderPath, onSynced, onStatus: setMessage });

  const busy = wiki.backgroundImportRunning || wiki.isIngesting;
  const showsProgress = wiki.backgroundImportRunning && wiki.importProgress !== null;
  const hasIndex = useMemo(() => wiki.documents.some((d) => isWikiIndexSource(d.source_name || d.title)), [wiki.documents]);

  const browseFolder = async () => {
    wiki.clearError();
    try {
      const chosen = await pickWikiFolder();
      if (chosen === null) return;
      setFolderPath(chosen);
      save({ wikiSyncPath: chosen });
    } catch (e) {
      setMessage(errorMessage(e) || 'Failed to open folder picker');
    }
  };

  const addFiles = async () => {
    wiki.clearError();
    let paths: string[];
    try {
      paths = await pickWikiMarkdownFiles();
    } catch {
      return;
    }
    if (paths.length > 0) wiki.importAbsoluteFiles(paths);
  };

  const importSelected = () => {
    wiki.clearError();
    const folder = folderPath.trim();
    save({ wikiSyncPath: folder });
    wiki.importSelection(folder, [...selectedFiles]);
  };

  const chooseFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (file === undefined) return;
    setText(await file.text());
    setTitle(titleOfFileName(file.name));
  };

  const ingest = async () => {
    wiki.clearError();
    try {
      await wiki.ingestDocument({ title, content: text });
      setTitle('');
      setText('');
    } catch {
      // The hook shows the error; the typed document stays.
    }
  };

  const local = isLocalEmbeddingModel(settings?.embeddingModel ?? '');

  return (
    <PageLayout
      title="Wiki"
      description="Choose wiki files to import for RAG, or add prep docs manually. Use local MiniLM (offline) or OpenAI embeddings."
    >
      <div className="wiki-page">
        <div className="wiki-page__main">
          <Card>
            <CardHeader>
              <CardTitle className="wiki-page__card-title">
                <FolderOpen aria-hidden="true" /> Wiki folder
              </CardTitle>
              <CardDescription>
                Browse markdown in your wiki folder and import only the files you need (e.g. jobs, projects, skills).
                Optionally watch the folder for changes.
              </CardDescription>
            </CardHeader>
            <CardContent className="wiki-page__stack">
              <div className="wiki-page__folder-row">
                <Input
                  placeholder="Path to wiki folder (any folder on your machine)"
                  aria-label="Wiki folder path"
                  value={folderPath}
                  disabled={busy}
                  onChange={(e) => setFolderPath(e.target.value)}
                />
                <Button variant="outline" disabled={busy} onClick={() => void browseFolder()}>
                  Browse folder
                </Button>
                <Button variant="outline" disabled={busy} onClick={() => void addFiles()}>
                  Add files
                </Button>
              </div>
              <WikiFolderPicker
                folderPath={folderPath}
                selectedFiles={selectedFiles}
                onSelectionChange={setSelectedFiles}
                disabled={wiki.isIngesting}
              />
              <Button disabled={busy || folderPath.trim() === '' || selectedFiles.size === 0} onClick={importSelected}>
                {showsProgress ? (
                  <>
                    <Loader2 className="hv-spinner" aria-hidden="true" /> Import running in background…
                  </>
                ) : (
                  <>
                    <FolderOpen aria-hidden="true" /> Import selected ({selectedFiles.size})
                  </>
                )}
              </Button>
              {wiki.importProgress !== null && (
                <p className="wiki-page__hint" data-testid="wiki-import-progress">
                  {wiki.importProgress}
                  {wiki.backgroundImportRunning && ' You can leave this page — progress stays in the banner above.'}
                </p>
              )}
              {settings !== null && (
                <SwitchRow
                  label="Watch folder & re-embed"
                  hint="Automatically re-embed files when they change on disk."
                  checked={settings.wikiSyncEnabled}
                  onChange={(on) => save({ wikiSyncEnabled: on, wikiSyncPath: folderPath.trim() })}
                />
              )}
              {message !== null && (
                <p className="wiki-page__message" data-testid="wiki-page-message">
                  {message}
                </p>
              )}
            </CardContent>
          </Card>

          <Card>
            <CardHeader>
              <CardTitle>Add Document</CardTitle>
              <CardDescription>
                Paste text or upload a `.txt`/`.md` file. Default: on-device <code>all-MiniLM-L6-v2</code> (no API key).
              </CardDescription>
            </CardHeader>
            <CardContent className="wiki-page__stack">
              {settings !== null && (
                <div className="wiki-page__field">
                  <span className="wiki-page__label">Embedding model</span>
                  <Selection
                    selected={settings.embeddingModel}
                    options={EMBEDDING_MODEL_OPTIONS}
                    placeholder="Choose embedding model"
                    onChange={(value) => save({ embeddingModel: value })}
                  />
                  <p className="wiki-page__hint">
                    Switching models requires re-importing prep docs (384 vs 1536 dimensions).
                  </p>
                </div>
              )}
              <Input
                placeholder="Document title"
                value={title}
                disabled={wiki.isIngesting}
                onChange={(e) => setTitle(e.target.value)}
              />
              <Textarea
                rows={12}
                placeholder="Paste wiki content here"
                value={text}
                disabled={wiki.isIngesting}
                onChange={(e) => setText(e.target.value)}
              />
              <input
                type="file"
                className="wiki-page__file"
                aria-label="Upload a document"
                accept=".txt,.md,.markdown,.json,.csv"
                disabled={wiki.isIngesting}
                onChange={(e) => void chooseFile(e)}
              />
              <EmbeddingStatus
                active={wiki.isIngesting && !showsProgress}
                title={local ? 'Embedding document (local MiniLM)…' : 'Embedding document (OpenAI)…'}
                description={
                  local
                    ? 'First run downloads the on-device MiniLM model (~80MB). This can take a minute; later imports are much faster.'
                    : 'Sending chunks to OpenAI embeddings. Large documents may take a little while.'
                }
              />
              <Button
                className="wiki-page__full"
                disabled={wiki.isIngesting || title.trim() === '' || text.trim() === ''}
                onClick={() => void ingest()}
              >
                {wiki.isIngesting && !showsProgress ? (
                  <>
                    <Loader2 className="hv-spinner" aria-hidden="true" /> Embedding…
                  </>
                ) : (
                  'Ingest Document'
                )}
              </Button>
              {settings !== null && (
                <SwitchRow
                  label="RAG during interviews"
                  hint="Inject top wiki snippets into each answer."
                  checked={settings.ragEnabled}
                  onChange={(on) => save({ ragEnabled: on })}
                />
              )}
              {wiki.error !== null && (
                <p className="wiki-page__error" role="alert">
                  {wiki.error}
                </p>
              )}
            </CardContent>
          </Card>
        </div>

        <div className="wiki-page__corpus">
          <Card>
            <CardTitle>Corpus status</CardTitle>
            <p className="wiki-page__hint" data-testid="wiki-corpus-status">
              {wiki.documents.length} documents · {wiki.chunkCount} embedded chunks ·{' '}
              {hasIndex ? (
                <span className="wiki-page__index wiki-page__index--found">_index.md loaded</span>
              ) : (
                <span className="wiki-page__index wiki-page__index--missing">_index.md not found</span>
              )}
            </p>
          </Card>
          {wiki.isLoading ? (
            <Card>Loading wiki...</Card>
          ) : wiki.documents.length === 0 ? (
            <Empty
              icon={<BookOpen />}
              title="No wiki documents yet"
              description="Select wiki files to import or add your notes, project writeups, and prep docs here."
            />
          ) : (
            wiki.documents.map((doc) => (
              <Card key={doc.id} className="wiki-page__doc" data-testid="wiki-document">
                <div className="wiki-page__doc-head">
                  <FileText aria-hidden="true" />
                  <h3 className="wiki-page__doc-title">{doc.title}</h3>
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label={`Delete ${doc.title}`}
                    onClick={() =>
                      void wiki
                        .removeDocument(doc.id)
                        .catch((e: unknown) => console.error('Failed to delete wiki document:', e))
                    }
                  >
                    <Trash2 aria-hidden="true" />
                  </Button>
                </div>
                {doc.source_name !== '' && <p className="wiki-page__doc-source">{doc.source_name}</p>}
                <p className="wiki-page__hint">
                  {doc.content.length} chars · updated {formatUpdatedAt(doc.updated_at)}
                </p>
              </Card>
            ))
          )}
        </div>
      </div>
    </PageLayout>
  );
}

export default WikiPage;
