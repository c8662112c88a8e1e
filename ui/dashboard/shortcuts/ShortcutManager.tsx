import { AlertCircle, Keyboard, RotateCcw } from 'lucide-react';
import { useCallback, useState } from 'react';
import { updateShortcuts } from '../../bridge';
import { Button, Switch, cn } from '../../kit';
import {
  checkShortcutConflicts,
  formatShortcutKeyForDisplay,
  getAllShortcutActions,
  getPlatformDefaultKey,
  getShortcutsConfig,
  resetShortcutsToDefaults,
  updateShortcutBinding,
  type ShortcutAction,
  type ShortcutBinding,
} from '../../settings/shortcuts';
import { MOVE_WINDOW } from './capture';
import { ShortcutRecorder } from './ShortcutRecorder';

type Bindings = Record<string, ShortcutBinding>;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Conflicting actions named as the page shows them. */
export function conflictMessage(key: string, actionIds: readonly string[], actions: readonly ShortcutAction[]): string {
  const names = actionIds.map((id) => actions.find((a) => a.id === id)?.name ?? id);
  return `Shortcut "${key}" is already used by: ${names.join(', ')}`;
}

/**
 * The global shortcuts: switch, record and reset them. Every change is
 * stored and the whole table sent to the back end, which registers it at once.
 */
export function ShortcutManager() {
  const [actions, setActions] = useState<ShortcutAction[]>(() => getAllShortcutActions(true));
  const [bindings, setBindings] = useState<Bindings>(() => getShortcutsConfig().bindings);
  const [editing, setEditing] = useState<string | null>(null);
  const [messages, setMessages] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);

  const load = () => {
    setBindings(getShortcutsConfig().bindings);
    setActions(getAllShortcutActions(true));
  };

  const apply = useCallback(async (table: Bindings) => {
    setBusy(true);
    try {
      await updateShortcuts({ config: { bindings: table } });
    } catch (error) {
      console.error('Failed to apply shortcuts:', error);
      setMessages([`Failed to apply shortcuts: ${errorText(error)}`]);
    } finally {
      setBusy(false);
    }
  }, []);

  const toggle = (actionId: string, enabled: boolean) => {
    const binding = bindings[actionId];
    if (binding === undefined) return;
    const next = { ...bindings, [actionId]: { ...binding, enabled } };
    setBindings(next);
    updateShortcutBinding(actionId, binding.key, enabled);
    void apply(next);
  };

  const save = (actionId: string, key: string) => {
    const conflict = checkShortcutConflicts(key, actionId);
    if (conflict !== null) {
      setMessages([conflictMessage(key, conflict.actions, actions)]);
      return;
    }
    setMessages([]);
    const binding = bindings[actionId] ?? { action: actionId, key: '', enabled: true };
    const next = { ...bindings, [actionId]: { ...binding, key } };
    setBindings(next);
    updateShortcutBinding(actionId, key, binding.enabled);
    void apply(next);
    setEditing(null);
  };

  const reset = async () => {
    setBusy(true);
    setMessages([]);
    try {
      const defaults = resetShortcutsToDefaults();
      await apply(defaults.bindings);
      setBindings(defaults.bindings);
      setEditing(null);
      load();
    } catch (error) {
      console.error('Failed to reset shortcuts:', error);
      setMessages(['Failed to reset shortcuts. Please try again.']);
    } finally {
      setBusy(false);
    }
  };

  const count = actions.length;
  return (
    <div className="shortcuts-manager">
      <div className="shortcuts-manager__header">
        <div>
          <h2 className="shortcuts-manager__title">
            <Keyboard size={18} aria-hidden />
            Keyboard Shortcuts
          </h2>
          <p className="shortcuts-manager__count">
            {count} shortcut{count === 1 ? '' : 's'} configured
          </p>
        </div>
        <Button
          variant="outline"
          size="sm"
          title="Reset all shortcuts to platform defaults"
          disabled={busy}
          onClick={() => void reset()}
        >
          <RotateCcw size={14} aria-hidden />
          Reset
        </Button>
      </div>
      {messages.length > 0 && (
        <div className="shortcuts-manager__messages" role="alert">
          <AlertCircle size={16} aria-hidden />
          <div>
            {messages.map((m) => (
              <p key={m}>{m}</p>
            ))}
          </div>
        </div>
      )}
      <div className="shortcuts-manager__list">
        {actions.map((action) => {
          const binding = bindings[action.id] ?? {
            action: action.id,
            key: getPlatformDefaultKey(action),
            enabled: true,
          };
          const shownKey = formatShortcutKeyForDisplay(binding.key) + (action.id === MOVE_WINDOW ? ' + (← ↑ ↓ →)' : '');
          const isEditing = editing === action.id;
          return (
            <div
              key={action.id}
              className={cn('shortcuts-card', !binding.enabled && 'shortcuts-card--disabled')}
              data-action={action.id}
            >
              {isEditing ? (
                <div className="shortcuts-card__text">
                  <p className="shortcuts-card__name">{action.name}</p>
                  <p className="shortcuts-card__description">{action.description}</p>
                  <ShortcutRecorder
                    actionId={action.id}
                    disabled={busy}
                    onSave={(key) => save(action.id, key)}
                    onCancel={() => {
                      setEditing(null);
                      setMessages([]);
                    }}
                  />
                </div>
              ) : (
                <>
                  <Switch
                    checked={binding.enabled}
                    disabled={busy}
                    aria-label={action.name}
                    onCheckedChange={(on) => toggle(action.id, on)}
                  />
                  <div className="shortcuts-card__text">
                    <p className="shortcuts-card__name">{action.name}</p>
                    <p className="shortcuts-card__description">{action.description}</p>
                  </div>
                  <code className="shortcuts-card__key">{shownKey}</code>
                  <Button
                    variant="outline"
                    size="sm"
                    title="Change this shortcut"
                    disabled={busy}
                    onClick={() => {
                      setEditing(action.id);
                      setMessages([]);
                    }}
                  >
                    Change
                  </Button>
                </>
              )}
            </div>
          );
        })}
      </div>
      <p className="shortcuts-manager__footer">💡 Shortcuts work globally, even when the app is hidden</p>
    </div>
  );
}
