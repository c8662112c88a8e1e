import {
  createContext,
  Fragment,
  memo,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type AnchorHTMLAttributes,
  type HTMLAttributes,
  type ReactNode,
} from 'react';
import ReactMarkdown, { type Components, type ExtraProps } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import type { PluggableList } from 'unified';
import { openerOpenUrl } from '../../bridge';
import { cn } from '../cn';
import { CopyButton } from '../CopyButton';
import { CodeBlock } from './CodeBlock';
import { Diagram } from './Diagram';
import { DownloadButton } from './DownloadButton';
import { splitBlocks } from './blocks';
import { remarkHtmlAsText } from './plugins';
import { completeStreamingMarkdown, usesMath } from './streaming';

/**
 * A link that never navigates the page: the address goes to the system's
 * opener, which accepts only web, mail and telephone addresses.
 */
function MarkdownLink({ href, children, node, ...props }: AnchorHTMLAttributes<HTMLAnchorElement> & ExtraProps) {
  void node;
  return (
    <a
      {...props}
      href={href}
      className="hv-markdown__link"
      onClick={(event) => {
        event.preventDefault();
        if (!href) return;
        openerOpenUrl({ url: href }).catch((error: unknown) => {
          console.error('Failed to open URL:', error);
        });
      }}
    >
      {children}
    </a>
  );
}

/** The renderer's own components: links only. */
export const COMPONENTS: Components = { a: MarkdownLink };

type HastNode = {
  type: string;
  value?: string;
  tagName?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
};

function textOf(node: HastNode | undefined): string {
  if (node === undefined) return '';
  if (node.type === 'text') return node.value ?? '';
  return (node.children ?? []).map(textOf).join('');
}

function languageOf(code: HastNode | undefined): string {
  const classes = code?.properties?.className;
  const list = Array.isArray(classes) ? classes.map(String) : [];
  const cls = list.find((c) => c.startsWith('language-'));
  return cls === undefined ? '' : cls.slice('language-'.length);
}

function tableText(table: HTMLTableElement | null, separator: string): string {
  if (table === null) return '';
  const quote = (cell: string) => (separator === ',' && /[",\n]/.test(cell) ? `"${cell.replaceAll('"', '""')}"` : cell);
  return [...table.rows]
    .map((row) => [...row.cells].map((cell) => quote(cell.textContent ?? '')).join(separator))
    .join('\n');
}

function TableBlock({ children, node, ...props }: HTMLAttributes<HTMLTableElement> & ExtraProps) {
  void node;
  const ref = useRef<HTMLTableElement>(null);
  return (
    <div className="hv-table-block">
      <div className="hv-code-block__bar">
        <span>table</span>
        <span className="hv-code-block__actions">
          <CopyButton content={() => tableText(ref.current, '\t')} />
          <DownloadButton
            label="Download table"
            fileName="table.csv"
            type="text/csv"
            content={() => tableText(ref.current, ',')}
          />
        </span>
      </div>
      <div className="hv-table-block__scroll">
        <table ref={ref} {...props}>
          {children}
        </table>
      </div>
    </div>
  );
}

// Whether the answer is still arriving reaches the blocks through context, so
// that the block components keep one identity across renders: a component
// made during render would remount its blocks with every streamed chunk,
// dropping their highlighting and redrawing their diagrams.
const StreamingContext = createContext(false);

function PreBlock({ node }: HTMLAttributes<HTMLPreElement> & ExtraProps) {
  const isStreaming = useContext(StreamingContext);
  const code = (node?.children as HastNode[] | undefined)?.find((c) => c.tagName === 'code');
  const language = languageOf(code);
  const source = textOf(code).replace(/\n$/, '');
  if (language === 'mermaid') return <Diagram source={source} isStreaming={isStreaming} />;
  return <CodeBlock code={source} language={language} />;
}

const BLOCK_COMPONENTS: Components = { ...COMPONENTS, table: TableBlock, pre: PreBlock };

type ParserPlugins = { remark: PluggableList; rehype: PluggableList };

let mathLoading: Promise<ParserPlugins> | null = null;

export function loadMath(): Promise<ParserPlugins> {
  mathLoading ??= import('./math').then((m) => ({
    // Only "$$" starts math: a lone dollar sign is money far more often.
    remark: [[m.remarkMath, { singleDollarTextMath: false }]],
    rehype: [[m.rehypeKatex, { throwOnError: false, strict: 'ignore' }]],
  }));
  return mathLoading;
}

/** The parser's plugins, with the math ones once they have loaded. */
export function markdownPlugins(math: ParserPlugins | null): ParserPlugins {
  return { remark: [remarkGfm, ...(math?.remark ?? []), remarkHtmlAsText], rehype: math?.rehype ?? [] };
}

function useParserPlugins(needed: boolean): ParserPlugins | null {
  const [plugins, setPlugins] = useState<ParserPlugins | null>(null);
  useEffect(() => {
    if (!needed || plugins !== null) return;
    let active = true;
    loadMath().then(
      (loaded) => active && setPlugins(loaded),
      (error: unknown) => console.debug('Math rendering unavailable:', error),
    );
    return () => {
      active = false;
    };
  }, [needed, plugins]);
  return needed ? plugins : null;
}

/**
 * Markdown rendered in one piece. The answer renders one of these per
 * top-level block: a block whose text and plugins are unchanged is not parsed
 * or rendered again, so a streamed answer costs its growing end only.
 */
export const MarkdownBlock = memo(function MarkdownBlock({ text, plugins }: { text: string; plugins: ParserPlugins }) {
  return (
    <ReactMarkdown
      remarkPlugins={plugins.remark}
      rehypePlugins={plugins.rehype}
      components={BLOCK_COMPONENTS}
      skipHtml={false}
    >
      {text}
    </ReactMarkdown>
  );
});

export interface MarkdownProps {
  children: string;
  isStreaming?: boolean;
  overlayAnswer?: boolean;
  className?: string;
}

/**
 * Markdown from outside (AI answers, wiki files, documents): GitHub
 * flavoured, with highlighted code, display math and diagrams. Raw HTML is
 * shown as text; links go to the system's opener.
 */
export function Markdown({ children, isStreaming = false, overlayAnswer = false, className }: MarkdownProps) {
  const source = typeof children === 'string' ? children : '';
  const text = isStreaming ? completeStreamingMarkdown(source) : source;
  const math = useParserPlugins(usesMath(text));
  const plugins = useMemo(() => markdownPlugins(math), [math]);
  const blocks = useMemo(() => splitBlocks(text), [text]);
  const cursor: ReactNode = isStreaming ? (
    <span className={overlayAnswer ? 'overlay-answer__cursor' : 'hv-markdown__cursor'} aria-hidden="true" />
  ) : null;

  return (
    <div
      className={cn('hv-markdown', overlayAnswer && 'overlay-answer', className)}
      data-streaming={isStreaming ? 'true' : undefined}
    >
      <StreamingContext value={isStreaming}>
        {blocks.map((block, i) => (
          // Blocks keep their place as the text grows: a block is keyed by
          // its position, so its code block or diagram stays mounted.
          <Fragment key={i}>
            {/* Top-level elements are separated by a line break, as in one render of the whole text. */}
            {i > 0 && '\n'}
            <MarkdownBlock text={block} plugins={plugins} />
          </Fragment>
        ))}
      </StreamingContext>
      {cursor}
    </div>
  );
}
