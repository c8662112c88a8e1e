import { useEffect, useState } from 'react';
import { APP_NAME } from '../answers/prompts';
import { getAppVersion } from '../bridge';
import { useGlobalShortcuts } from '../overlay/shortcuts';

type VersionState = { version: string } | { error: string } | null;

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The overlay page until the overlay app is built: the product name and the running version. */
export function App() {
  const [state, setState] = useState<VersionState>(null);
  const { updateShortcuts } = useGlobalShortcuts();

  // The overlay sends the whole shortcut table once more when it mounts.
  useEffect(() => {
    void updateShortcuts();
  }, [updateShortcuts]);

  useEffect(() => {
    // A late answer must not land in an unmounted page (StrictMode mounts twice).
    let active = true;
    getAppVersion().then(
      (version) => active && setState({ version }),
      (error: unknown) => active && setState({ error: errorText(error) }),
    );
    return () => {
      active = false;
    };
  }, []);

  return (
    <div className="boot-panel">
      <span className="boot-panel__name">{APP_NAME}</span>
      <span className="boot-panel__version" data-testid="app-version">
        {state !== null && 'version' in state ? state.version : ''}
      </span>
      {state !== null && 'error' in state && (
        <span className="boot-panel__error" data-testid="app-error">
          {state.error}
        </span>
      )}
    </div>
  );
}
