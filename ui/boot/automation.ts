/**
 * Entry points for end-to-end checks driven through WebDriver. Loaded only
 * when the page runs under browser automation, as a separate script, so an
 * ordinary start never fetches it.
 */
import * as embedding from '../knowledge/embedding';
import * as retrieval from '../knowledge/retrieval';
import * as overlayCustomization from '../settings/overlayCustomization';
import * as storage from '../settings/storage';
import * as conversations from '../stores/conversations';
import * as profiles from '../stores/profiles';
import * as systemPrompts from '../stores/systemPrompts';
import * as wiki from '../stores/wiki';

declare global {
  interface Window {
    __HALVORE_AUTOMATION__?: unknown;
  }
}

let markdownRoot: { host: HTMLElement; render(node: unknown): void } | null = null;

/**
 * Renders markdown with the kit's renderer into a fresh element on top of the
 * page, so a check can look at code, math and diagrams in the real webview.
 * With `streaming`, a text rendered while one is shown replaces it in the same
 * tree, as the next chunk of a streamed answer does.
 */
async function renderMarkdown(text: string, streaming = false): Promise<string> {
  const [{ createElement }, { createRoot }, { Markdown }] = await Promise.all([
    import('react'),
    import('react-dom/client'),
    import('../kit/markdown/Markdown'),
  ]);
  const element = createElement(Markdown, { isStreaming: streaming, children: text });
  if (streaming && markdownRoot && markdownRoot.host.isConnected) {
    markdownRoot.render(element);
    return markdownRoot.host.id;
  }
  document.getElementById('automation-markdown')?.remove();
  const host = document.createElement('div');
  host.id = 'automation-markdown';
  host.className = 'hv-overlay__answer';
  host.style.cssText = 'position:fixed;inset:0;z-index:9999;overflow:auto;background:var(--hv-snow)';
  document.body.appendChild(host);
  const root = createRoot(host);
  markdownRoot = { host, render: (node) => root.render(node as Parameters<typeof root.render>[0]) };
  root.render(element);
  return host.id;
}

/**
 * Shows one of the screens a check cannot otherwise reach on demand (the
 * error screens, the loading placeholder) on top of the page.
 */
async function renderView(name: 'error' | 'error-compact' | 'route-skeleton'): Promise<string> {
  const [{ createElement }, { createRoot }, { ErrorLayout }, { RoutePageSkeleton }] = await Promise.all([
    import('react'),
    import('react-dom/client'),
    import('./ErrorLayout'),
    import('./RoutePageSkeleton'),
  ]);
  document.getElementById('automation-view')?.remove();
  const host = document.createElement('div');
  host.id = 'automation-view';
  host.style.cssText =
    name === 'error-compact'
      ? 'position:fixed;top:8px;left:8px;width:560px;z-index:9999'
      : 'position:fixed;inset:0;z-index:9999;overflow:auto';
  document.body.appendChild(host);
  const view =
    name === 'route-skeleton'
      ? createElement(RoutePageSkeleton)
      : createElement(ErrorLayout, { isCompact: name === 'error-compact' });
  createRoot(host).render(view);
  return host.id;
}

interface AutomationAnswer {
  chunks: string[];
  /**
   * Date.now() at which each chunk came out of the stream: the host's wall
   * clock, which the fake service stamps its chunks with.
   */
  times: number[];
  done: boolean;
  error: string | null;
  abort: AbortController;
}

const answers = new Map<string, AutomationAnswer>();

/**
 * Streams one answer the way the answer views ask for one (the request
 * assembled from the question, the profile and the wiki, then the page's
 * managed chunk stream) under `name`; `answerState` reads what it has handed
 * out so far and `abortAnswer` abandons it like a superseding question.
 */
async function startAnswer(name: string, options: { userMessage: string; systemPrompt?: string }): Promise<void> {
  const [{ fetchAIResponse }, { dispatchQuotaExceededIfNeeded }] = await Promise.all([
    import('../answers/answer'),
    import('../answers/managed'),
  ]);
  const answer: AutomationAnswer = { chunks: [], times: [], done: false, error: null, abort: new AbortController() };
  answers.set(name, answer);
  void (async () => {
    try {
      for await (const chunk of fetchAIResponse({ ...options, signal: answer.abort.signal })) {
        answer.times.push(Date.now());
        answer.chunks.push(chunk);
      }
    } catch (error) {
      // As the answer views do: a quota failure opens the dialog and shows no text.
      if (!dispatchQuotaExceededIfNeeded(error)) answer.error = error instanceof Error ? error.message : String(error);
    } finally {
      answer.done = true;
    }
  })();
}

function answerState(name: string): Omit<AutomationAnswer, 'abort'> | null {
  const answer = answers.get(name);
  if (answer === undefined) return null;
  const { chunks, times, done, error } = answer;
  return { chunks, times, done, error };
}

function abortAnswer(name: string): void {
  answers.get(name)?.abort.abort();
}

export function exposeForAutomation(): void {
  window.__HALVORE_AUTOMATION__ = Object.freeze({
    conversations,
    systemPrompts,
    profiles,
    wiki,
    // Wiki ingestion and retrieval as the pages call them.
    knowledge: { ...embedding, ...retrieval },
    settings: { ...storage, ...overlayCustomization },
    renderMarkdown,
    renderView,
    answers: { start: startAnswer, state: answerState, abort: abortAnswer },
  });
}
