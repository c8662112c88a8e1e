/**
 * Product-usage events. They never carry content: properties that could hold
 * prompts, transcripts or documents are stripped from every event. Analytics
 * stays off when the back end has no analytics key configured. Events go
 * through the analytics service's own browser client, in its own format.
 */
import type { CaptureResult, PostHog, PostHogConfig, Properties } from 'posthog-js/no-external';
import { analyticsGetConfig, analyticsGetDistinctId, getAppVersion, type AnalyticsConfig } from '../bridge';

export const ANALYTICS_EVENTS = Object.freeze({
  APP_STARTED: 'app_started',
  PERMISSIONS_GRANTED: 'permissions_granted',
  PERMISSIONS_DENIED: 'permissions_denied',
  AI_REQUEST_STARTED: 'ai_request_started',
  AI_REQUEST_COMPLETED: 'ai_request_completed',
  AI_REQUEST_FAILED: 'ai_request_failed',
  QUOTA_EXCEEDED: 'quota_exceeded',
} as const);

export const SURFACE = 'desktop';

export const BLOCKED_KEYS: ReadonlySet<string> = new Set([
  'prompt',
  'text',
  'transcript',
  'messages',
  'content',
  'body',
  'wiki_content',
]);

export type AnalyticsProperties = Record<string, unknown>;

export function sanitize(properties?: AnalyticsProperties | null): AnalyticsProperties {
  const out: AnalyticsProperties = { surface: SURFACE };
  if (!properties) return out;
  for (const [key, value] of Object.entries(properties)) {
    if (!BLOCKED_KEYS.has(key)) out[key] = value;
  }
  return out;
}

type ClientOptions = Partial<PostHogConfig>;

// Ours, under the back end's options: one plain JSON request per event, as it
// happens, and the identity kept in the webview's local storage (the pages
// are not served over http, so cookies are no place for it).
//
// The library drops every event of a browser driven by WebDriver as a bot's;
// the program is driven so only when started for end-to-end checks, which
// must see what an ordinary run sends.
const CLIENT_DEFAULTS: ClientOptions = {
  request_batching: false,
  disable_compression: true,
  persistence: 'localStorage',
  opt_out_useragent_filter: navigator.webdriver === true,
};

function withoutBlockedKeys(properties: Properties | undefined): Properties | undefined {
  if (properties === undefined) return undefined;
  return Object.fromEntries(Object.entries(properties).filter(([key]) => !BLOCKED_KEYS.has(key)));
}

/** The last step before anything leaves the page: no content property, whoever set it. */
function stripContent(event: CaptureResult | null): CaptureResult | null {
  if (event === null) return null;
  return {
    ...event,
    properties: withoutBlockedKeys(event.properties) ?? {},
    $set: withoutBlockedKeys(event.$set),
    $set_once: withoutBlockedKeys(event.$set_once),
  };
}

// Over the back end's options: the client records nothing by itself (clicks,
// page text, errors, timings could all carry what the user sees or types),
// asks the service for no flags, surveys or settings, and never loads code.
const CONTENT_GUARDS: ClientOptions = {
  autocapture: false,
  rageclick: false,
  capture_dead_clicks: false,
  capture_heatmaps: false,
  capture_exceptions: false,
  capture_performance: false,
  disable_surveys: true,
  advanced_disable_flags: true,
  disable_external_dependency_loading: true,
  mask_all_text: true,
  mask_all_element_attributes: true,
  before_send: stripContent,
};

/** The page's analytics client; without a key it is never started and sends nothing. */
class AnalyticsClient {
  private constructor(private readonly posthog: PostHog | null) {}

  /** The client of a configured page; the library is loaded only then. */
  static async start(config: AnalyticsConfig | null): Promise<AnalyticsClient> {
    if (config === null) return new AnalyticsClient(null);
    const { PostHog } = await import('posthog-js/no-external');
    const posthog = new PostHog();
    const options = (config.options ?? {}) as ClientOptions;
    posthog.init(config.apiKey, { ...CLIENT_DEFAULTS, ...options, ...CONTENT_GUARDS, api_host: config.apiHost });
    return new AnalyticsClient(posthog);
  }

  get enabled(): boolean {
    return this.posthog !== null;
  }

  identify(distinctId: string): void {
    this.posthog?.identify(distinctId);
  }

  capture(event: string, properties: AnalyticsProperties): void {
    this.posthog?.capture(event, properties as Properties);
  }
}

let client: AnalyticsClient | null = null;
let pendingStart: Promise<AnalyticsClient> | null = null;

async function startClient(): Promise<AnalyticsClient> {
  try {
    const config = await analyticsGetConfig();
    const configured = typeof config?.apiKey === 'string' && config.apiKey.trim() !== '' && !!config.apiHost;
    const started = await AnalyticsClient.start(configured ? config : null);
    if (started.enabled) {
      const distinctId = await analyticsGetDistinctId();
      if (typeof distinctId === 'string' && distinctId !== '') started.identify(distinctId);
    }
    client = started;
    return started;
  } catch (error) {
    console.error('Failed to start analytics:', error);
    throw error;
  }
}

// One start per page, shared by simultaneous first events. A failed start
// stays the pending one: the page makes no second attempt.
function ensureClient(): Promise<AnalyticsClient> {
  if (client !== null) return Promise.resolve(client);
  pendingStart ??= startClient();
  return pendingStart;
}

export async function captureEvent(event: string, properties?: AnalyticsProperties | null): Promise<void> {
  try {
    const c = await ensureClient();
    c.capture(event, sanitize(properties));
  } catch (error) {
    console.debug('Analytics event failed:', event, error);
  }
}

export function trackAppStart(version: string): Promise<void> {
  return captureEvent(ANALYTICS_EVENTS.APP_STARTED, { app_version: version, platform: navigator.platform });
}

export function trackPermissions(permission: string, granted: boolean): Promise<void> {
  return captureEvent(granted ? ANALYTICS_EVENTS.PERMISSIONS_GRANTED : ANALYTICS_EVENTS.PERMISSIONS_DENIED, {
    permission,
  });
}

export function trackAiRequest(phase: string, properties: AnalyticsProperties): Promise<void> {
  const event =
    phase === 'started'
      ? ANALYTICS_EVENTS.AI_REQUEST_STARTED
      : phase === 'completed'
        ? ANALYTICS_EVENTS.AI_REQUEST_COMPLETED
        : ANALYTICS_EVENTS.AI_REQUEST_FAILED;
  return captureEvent(event, properties);
}

/** The `error` property of a failed request: the first 120 characters of its message. */
export function failureProperty(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message === '' ? 'unknown' : message.slice(0, 120);
}

export function trackQuotaExceeded(): Promise<void> {
  return captureEvent(ANALYTICS_EVENTS.QUOTA_EXCEEDED);
}

/** Forgets the page's client, so a test starts as a freshly loaded page. */
export function resetAnalyticsForTests(): void {
  client = null;
  pendingStart = null;
}

/** Sends `app_started` with the running version; the window start-up waits for it. */
export async function reportAppStart(): Promise<void> {
  let version: string;
  try {
    version = await getAppVersion();
  } catch (error) {
    console.debug('Failed to track app start:', error);
    return;
  }
  await trackAppStart(version);
}
