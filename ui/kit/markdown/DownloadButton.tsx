import { Download } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Button } from '../Button';
import { saveFile } from '../download';

/** How long a failed download's reason stays beside the button. */
export const DOWNLOAD_ERROR_DISPLAY_MS = 5000;

type DownloadState = 'idle' | 'saving' | 'saved' | 'failed';

/**
 * The download control of code, table and diagram blocks. The content is
 * read at the click. A failure is logged and its reason shown beside the
 * button for a while; nothing claims success that did not happen.
 */
export function DownloadButton({
  label,
  fileName,
  type,
  content,
}: {
  label: string;
  fileName: string;
  type?: string;
  content: () => string;
}) {
  const [state, setState] = useState<DownloadState>('idle');
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, []);

  const download = async () => {
    if (timer.current !== null) clearTimeout(timer.current);
    setError(null);
    setState('saving');
    try {
      await saveFile(fileName, content(), type);
      if (mounted.current) setState('saved');
    } catch (reason) {
      const text = typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason);
      console.error('Failed to download file:', text);
      if (!mounted.current) return;
      setState('failed');
      setError(text);
      timer.current = setTimeout(() => {
        timer.current = null;
        setError(null);
      }, DOWNLOAD_ERROR_DISPLAY_MS);
    }
  };

  return (
    <>
      {error !== null && (
        <span className="hv-download-error" role="alert" title={error}>
          {error}
        </span>
      )}
      <Button
        variant="ghost"
        size="icon"
        style={{ width: 24, height: 24 }}
        aria-label={label}
        data-download={state}
        disabled={state === 'saving'}
        onClick={() => void download()}
      >
        <Download />
      </Button>
    </>
  );
}
