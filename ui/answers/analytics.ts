/**
 * Product-usage events. They never carry content: properties that could hold
 * prompts, transcripts or documents are stripped from every event. Analytics
 * stays off when the back end has no analytics key configured.
 */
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

/**
 * The page's analytics client: posts each event as JSON to the configured
 * ingestion address. A client without a key sends nothing.
 */
class AnalyticsClient {
  private distinctId: string = crypto.randomUUID();

  constructor(private readonly config: AnalyticsConfig | null) {}

  get enabled(): boolean {
    return this.config !== null;
  }

  identify(distinctId: string): void {
    this.distinctId = distinctId;
  }

  async capture(event: string, properties: AnalyticsProperties): Promise<void> {
    if (this.config === null) return;
    const response = await fetch(this.config.apiHost, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        api_key: this.config.apiKey,
        event,
        distinct_id: this.distinctId,
        properties,
        timestamp: new Date().toISOString(),
      }),
    });
    if (!response.ok) throw new Error(`Analytics service answered ${response.status}`);
  }
}

let client: AnalyticsClient | null = null;
let pendingStart: Promise<AnalyticsClient> | null = null;

async function startClient(): Promise<AnalyticsClient> {
  try {
    const config = await analyticsGetConfig();
    const configured = typeof config?.apiKey === 'string' && config.apiKey.trim() !== '' && !!config.apiHost;
    const started = new AnalyticsClient(configured ? config : null);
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
    await c.capture(event, sanitize(properties));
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
