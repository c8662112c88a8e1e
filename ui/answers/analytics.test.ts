import { afterEach, describe, expect, it, vi } from 'vitest';
import { APP_VERSION, installBackendStandIn } from '../testing/backend';
import {
  captureEvent,
  failureProperty,
  reportAppStart,
  sanitize,
  trackAiRequest,
  trackPermissions,
  trackQuotaExceeded,
} from './analytics';

const CONFIGURED = { apiKey: 'phc_test', apiHost: 'https://analytics.example/i', options: {} };

function recordFetch() {
  const fetch = vi.fn(async (_url: string, _init: RequestInit) => new Response('{}', { status: 200 }));
  vi.stubGlobal('fetch', fetch);
  const sent = () => fetch.mock.calls.map(([url, init]) => ({ url, ...(JSON.parse(String(init.body)) as object) }));
  return { fetch, sent };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('sanitize', () => {
  it.each([
    ['no properties', undefined, { surface: 'desktop' }],
    [
      'content properties',
      { text: 'secret', mode: 'chat', prompt: 'p', wiki_content: 'w' },
      { surface: 'desktop', mode: 'chat' },
    ],
    ['a surface of its own', { surface: 'web', body: 'b' }, { surface: 'web' }],
  ])('keeps no content: %s', (_, input, expected) => {
    expect(sanitize(input)).toEqual(expected);
  });

  it.each([
    [new Error('x'.repeat(200)), 'x'.repeat(120)],
    ['Server error: down', 'Server error: down'],
    [undefined, 'unknown'],
  ])('failure property of %s', (error, expected) => {
    expect(failureProperty(error)).toBe(expected);
  });
});

describe('captureEvent', () => {
  it('sends nothing when no analytics key is configured', async () => {
    const { fetch } = recordFetch();
    const backend = installBackendStandIn();
    await trackQuotaExceeded();
    await captureEvent('ai_request_started', { mode: 'chat' });
    expect(fetch).not.toHaveBeenCalled();
    expect(backend.callsOf('plugin:analytics|get_config')).toHaveLength(1);
    expect(backend.callsOf('plugin:analytics|get_distinct_id')).toHaveLength(0);
  });

  it('starts once, identifies, and sends the sanitised events', async () => {
    const { sent } = recordFetch();
    const backend = installBackendStandIn({ state: { analyticsConfig: CONFIGURED, distinctId: 'machine-1' } });
    await Promise.all([
      trackAiRequest('started', { mode: 'completion', prompt: 'What is your greatest strength?' }),
      trackAiRequest('boom', { mode: 'chat', error: 'x' }),
      trackPermissions('system_audio', false),
    ]);
    await reportAppStart();
    expect(backend.callsOf('plugin:analytics|get_config')).toHaveLength(1);
    expect(sent()).toEqual([
      expect.objectContaining({
        url: CONFIGURED.apiHost,
        api_key: 'phc_test',
        distinct_id: 'machine-1',
        event: 'ai_request_started',
        properties: { surface: 'desktop', mode: 'completion' },
      }),
      expect.objectContaining({ event: 'ai_request_failed', properties: { surface: 'desktop', mode: 'chat', error: 'x' } }),
      expect.objectContaining({
        event: 'permissions_denied',
        properties: { surface: 'desktop', permission: 'system_audio' },
      }),
      expect.objectContaining({
        event: 'app_started',
        properties: { surface: 'desktop', app_version: APP_VERSION, platform: navigator.platform },
      }),
    ]);
  });

  it('leaves the client unidentified on an empty distinct id', async () => {
    const { sent } = recordFetch();
    installBackendStandIn({ state: { analyticsConfig: CONFIGURED, distinctId: '' } });
    await captureEvent('quota_exceeded');
    const [event] = sent() as unknown as { distinct_id: string }[];
    expect(event?.distinct_id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it('never retries a failed start and logs every dropped event', async () => {
    const { fetch } = recordFetch();
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const backend = installBackendStandIn({ state: { analyticsConfig: CONFIGURED } });
    backend.handle('plugin:analytics|get_config', () => {
      throw 'Command plugin:analytics|get_config not allowed by ACL';
    });
    await captureEvent('quota_exceeded');
    await captureEvent('ai_request_started', { mode: 'chat' });
    expect(fetch).not.toHaveBeenCalled();
    expect(backend.callsOf('plugin:analytics|get_config')).toHaveLength(1);
    expect(debug.mock.calls.map((c) => c.slice(0, 2))).toEqual([
      ['Analytics event failed:', 'quota_exceeded'],
      ['Analytics event failed:', 'ai_request_started'],
    ]);
  });

  it('sends no app start when the version cannot be read', async () => {
    const { fetch } = recordFetch();
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const backend = installBackendStandIn({ state: { analyticsConfig: CONFIGURED } });
    backend.handle('get_app_version', () => {
      throw 'broken';
    });
    await reportAppStart();
    expect(fetch).not.toHaveBeenCalled();
    expect(debug).toHaveBeenCalledWith('Failed to track app start:', 'broken');
  });
});
