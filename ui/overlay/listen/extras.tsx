import { BookOpen, Eye, EyeOff, Mic, Plus, Trash2, Zap } from 'lucide-react';
import { useEffect, useState } from 'react';
import { cn } from '../../kit';
import { APP_NAME } from '../../kit/brand';
import { subscribeRagSources, type WikiSnippet } from '../../knowledge/retrieval';

export interface QuickActionsProps {
  actions: readonly string[];
  onActionClick: (action: string) => void;
  onAddAction: (action: string) => void;
  onRemoveAction: (action: string) => void;
  isManaging: boolean;
  setIsManaging: (managing: boolean) => void;
  show: boolean;
  setShow: (show: boolean) => void;
}

/** One-click follow-up prompts, editable in place. */
export function QuickActions({
  actions,
  onActionClick,
  onAddAction,
  onRemoveAction,
  isManaging,
  setIsManaging,
  show,
  setShow,
}: QuickActionsProps) {
  const [draft, setDraft] = useState('');
  const add = () => {
    const text = draft.trim();
    if (!text) return;
    onAddAction(text);
    setDraft('');
  };
  return (
    <div className="hv-listen-quick">
      <div className="hv-listen-quick__header">
        <Zap aria-hidden="true" />
        <span className="hv-listen-quick__title">Quick Actions</span>
        <span className="hv-listen-quick__spacer" />
        {show && (
          <button type="button" className="hv-listen-quick__edit" onClick={() => setIsManaging(!isManaging)}>
            {isManaging ? 'Done' : 'Edit'}
          </button>
        )}
        <button
          type="button"
          className="hv-listen-quick__eye"
          aria-label={show ? 'Hide quick actions' : 'Show quick actions'}
          onClick={() => {
            setShow(!show);
            setIsManaging(false);
          }}
        >
          {show ? <EyeOff aria-hidden="true" /> : <Eye aria-hidden="true" />}
        </button>
      </div>
      {show && (
        <div className="hv-listen-quick__chips">
          {actions.map((action) => (
            <span
              key={action}
              role="button"
              tabIndex={0}
              className={cn('hv-listen-quick__chip', isManaging && 'hv-listen-quick__chip--managing')}
              onClick={() => {
                if (!isManaging) onActionClick(action);
              }}
              onKeyDown={(event) => {
                if (!isManaging && (event.key === 'Enter' || event.key === ' ')) {
                  event.preventDefault();
                  onActionClick(action);
                }
              }}
            >
              {action}
              {isManaging && (
                <button
                  type="button"
                  className="hv-listen-quick__remove"
                  aria-label={`Remove ${action}`}
                  onClick={(event) => {
                    event.stopPropagation();
                    onRemoveAction(action);
                  }}
                >
                  <Trash2 aria-hidden="true" />
                </button>
              )}
            </span>
          ))}
          {isManaging && (
            <span className="hv-listen-quick__add">
              <input
                type="text"
                placeholder="Add action..."
                value={draft}
                onChange={(event) => setDraft(event.currentTarget.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') {
                    event.preventDefault();
                    add();
                  }
                }}
              />
              <button type="button" aria-label="Add action" disabled={!draft.trim()} onClick={add}>
                <Plus aria-hidden="true" />
              </button>
            </span>
          )}
        </div>
      )}
    </div>
  );
}

export interface CandidateSpeechToggleProps {
  enabled: boolean;
  onEnabledChange: (enabled: boolean) => void;
  isListening: boolean;
  recordingSeconds?: number;
  lastCandidateSpeech: string;
  notice: string;
  micPermissionBlocked?: boolean;
  micPermissionRequesting?: boolean;
  onOpenMicSettings?: () => void;
  disabled?: boolean;
  variant?: 'inline' | 'chip';
}

export const LAST_SENT_PREVIEW_CHARS = 120;

/** The start of what was last sent, cut with "…" when longer. */
export function lastSentPreview(text: string): string {
  const chars = Array.from(text);
  return chars.length > LAST_SENT_PREVIEW_CHARS ? `${chars.slice(0, LAST_SENT_PREVIEW_CHARS).join('')}…` : text;
}

/** "Include my mic": adds what the candidate says to the next answer. */
export function CandidateSpeechToggle({
  enabled,
  onEnabledChange,
  isListening,
  recordingSeconds = 0,
  lastCandidateSpeech,
  notice,
  micPermissionBlocked = false,
  micPermissionRequesting = false,
  onOpenMicSettings,
  disabled = false,
  variant = 'inline',
}: CandidateSpeechToggleProps) {
  const blocked = enabled && micPermissionBlocked;
  const live = enabled && isListening && !micPermissionBlocked;
  const toggle = (
    <button
      type="button"
      role="switch"
      aria-checked={enabled}
      aria-label="Include my mic on the next question"
      title={enabled ? 'Your mic will be included on the next question' : 'Add what you said to the next answer'}
      disabled={disabled || micPermissionRequesting}
      className={cn(
        'hv-listen-mic',
        enabled && 'hv-listen-mic--on',
        blocked && 'hv-listen-mic--warning',
        live && 'hv-listen-mic--listening',
      )}
      onClick={() => onEnabledChange(!enabled)}
    >
      <Mic className="hv-listen-mic__icon" aria-hidden="true" />
      <span>Include my mic</span>
      {live && <span className="hv-listen-mic__dot" aria-hidden="true" />}
    </button>
  );
  if (variant === 'chip') return toggle;
  return (
    <div className="hv-listen-mic-inline">
      {toggle}
      <p className="hv-listen-mic-inline__note">Uses your mic once, on the next question</p>
      {micPermissionRequesting && <p className="hv-listen-mic-inline__note">Waiting for microphone permission…</p>}
      {blocked && !micPermissionRequesting && (
        <div className="hv-listen-mic-inline__blocked">
          <p>{`Allow ${APP_NAME} in System Settings, then try again.`}</p>
          {onOpenMicSettings && (
            <button type="button" className="hv-listen-mic-inline__settings" onClick={onOpenMicSettings}>
              Open Microphone Settings
            </button>
          )}
        </div>
      )}
      {live && (
        <span className="hv-listen-mic-inline__recording">
          <span className="hv-listen-mic__dot" aria-hidden="true" />
          {recordingSeconds > 0 ? `Recording your mic (${recordingSeconds}s)` : 'Recording your mic'}
        </span>
      )}
      {enabled && notice.trim() !== '' && !micPermissionBlocked && <p className="hv-listen-mic-inline__notice">{notice}</p>}
      {enabled && lastCandidateSpeech.trim() !== '' && !micPermissionBlocked && (
        <p className="hv-listen-mic-inline__last">
          <strong>Last sent:</strong> {lastSentPreview(lastCandidateSpeech)}
        </p>
      )}
    </div>
  );
}

/** The wiki excerpts the last answer was given, shown as their titles. */
export function RagSourceIndicator({ variant = 'footer' }: { variant?: 'footer' }) {
  const [sources, setSources] = useState<WikiSnippet[]>([]);
  useEffect(() => subscribeRagSources((list) => setSources(Array.isArray(list) ? list : [])), []);
  if (sources.length === 0) return null;
  const titles = sources.map((source) => source.documentTitle).join(', ');
  const tooltip = sources.map((source) => `${source.documentTitle}: ${source.text}`).join('\n\n');
  return (
    <span className={cn('hv-overlay__source', `hv-overlay__source--${variant}`)} title={tooltip}>
      <BookOpen aria-hidden="true" />
      <span className="hv-overlay__source-label">Prep sources</span>
      <span className="hv-overlay__source-doc">{titles}</span>
    </span>
  );
}
