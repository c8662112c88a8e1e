import { useEffect, useId, useState } from 'react';
import { CopyButton } from '../CopyButton';
import { CodeBlock } from './CodeBlock';
import { DownloadButton } from './DownloadButton';

type MermaidApi = (typeof import('mermaid'))['default'];

let loading: Promise<MermaidApi> | null = null;

// The diagram library is large; it loads with the first diagram.
function loadMermaid(): Promise<MermaidApi> {
  loading ??= import('mermaid').then((m) => m.default);
  return loading;
}

function isDark(): boolean {
  return document.documentElement.classList.contains('dark');
}

/**
 * Renders a diagram in the library's strict mode: its labels are sanitised
 * and no script or click handler of the diagram text ever runs.
 */
export async function renderDiagram(id: string, source: string, dark: boolean): Promise<string> {
  const mermaid = await loadMermaid();
  mermaid.initialize({
    startOnLoad: false,
    securityLevel: 'strict',
    theme: dark ? 'dark' : 'default',
    fontFamily: 'Outfit, ui-sans-serif, system-ui, sans-serif',
  });
  const { svg } = await mermaid.render(id, source);
  return svg;
}

export function Diagram({ source, isStreaming }: { source: string; isStreaming: boolean }) {
  const id = `hv-diagram-${useId().replace(/[^a-zA-Z0-9-]/g, '')}`;
  const [svg, setSvg] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    // A diagram is drawn once its text is complete; half a diagram does not parse.
    if (isStreaming) return;
    let active = true;
    renderDiagram(id, source, isDark()).then(
      (result) => {
        if (!active) return;
        setSvg(result);
        setFailed(false);
      },
      (error: unknown) => {
        console.debug('Diagram rendering failed:', error);
        if (active) setFailed(true);
      },
    );
    return () => {
      active = false;
    };
  }, [id, source, isStreaming]);

  if (svg === null || failed) return <CodeBlock code={source} language="mermaid" />;
  return (
    <div className="hv-diagram-block" data-diagram="rendered">
      <div className="hv-code-block__bar">
        <span>mermaid</span>
        <span className="hv-code-block__actions">
          <CopyButton content={source} />
          <DownloadButton label="Download diagram" fileName="diagram.svg" type="image/svg+xml" content={() => svg} />
        </span>
      </div>
      {/* Output of the diagram library in strict mode, which sanitises it. */}
      <div className="hv-diagram-block__svg" dangerouslySetInnerHTML={{ __html: svg }} />
    </div>
  );
}
