import { Check, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { validateShortcutKey as validateOnBackend } from '../../bridge';
import { Button } from '../../kit';
import { getPlatform } from '../../settings/platform';
import { formatShortcutKeyForDisplay } from '../../settings/shortcuts';
import { capturePress, checkCapture, MOVE_WINDOW, requiredTokens } from './capture';

export interface ShortcutRecorderProps {
  onSave: (key: string) => void;
  onCancel: () => void;
  disabled?: boolean;
  actionId: string;
}

/**
 * Records a key combination. While shown it owns the window's keyboard: its
 * listeners run first (capture phase) and keep every key, Tab, Escape and
 * Enter included, from reaching anything else.
 */
export function ShortcutRecorder({ onSave, onCancel, disabled = false, actionId }: ShortcutRecorderProps) {
  const [tokens, setTokens] = useState<string[]>([]);
  const [message, setMessage] = useState('');

  useEffect(() => {
    window.focus();
    const platform = getPlatform();
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const result = capturePress(event, actionId, platform);
      if ('tokens' in result) {
        setTokens(result.tokens);
        setMessage('');
      } else {
        setMessage(result.message);
      }
    };
    const onKeyUp = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('keyup', onKeyUp, true);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('keyup', onKeyUp, true);
    };
  }, [actionId]);

  const save = async () => {
    const result = await checkCapture(tokens, actionId, (key) => validateOnBackend({ key }));
    if ('key' in result) onSave(result.key);
    else setMessage(result.message);
  };

  const cancel = () => {
    setTokens([]);
    setMessage('');
    onCancel();
  };

  const enough = tokens.length >= requiredTokens(actionId);
  return (
    <div className="shortcuts-recorder">
      <div className="shortcuts-recorder__row">
        <div className="shortcuts-recorder__capture" data-testid="shortcut-capture">
          {tokens.length > 0 ? `⌨️ ${formatShortcutKeyForDisplay(tokens.join('+'))}` : 'Waiting for keys...'}
        </div>
        <Button size="sm" title="Save shortcut" disabled={disabled || !enough} onClick={() => void save()}>
          <Check size={14} aria-hidden />
          Save
        </Button>
        <Button size="sm" variant="outline" title="Cancel" disabled={disabled} onClick={cancel}>
          <X size={14} aria-hidden />
          Cancel
        </Button>
      </div>
      {message !== '' ? (
        <p className="shortcuts-recorder__message" role="alert">
          {message}
        </p>
      ) : (
        <p className="shortcuts-recorder__hint">
          {actionId === MOVE_WINDOW
            ? 'Press modifier keys (e.g., Cmd+Shift). Arrow keys work automatically.'
            : 'Press a key combination now (e.g., Cmd+Shift+K)'}
        </p>
      )}
      {enough && message === '' && (
        <p className="shortcuts-recorder__ok">✓ Shortcut captured! Click &quot;Save&quot; to apply.</p>
      )}
    </div>
  );
}
