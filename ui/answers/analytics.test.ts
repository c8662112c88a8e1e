import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { gunzipSync } from 'node:zlib';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { APP_VERSION, installBackendStandIn } from '../testing/backend';
import {
  BLOCKED_KEYS,
  captureEvent,
  failureProperty,
  reportAppStart,
  sanitize,
  trackAiRequest,
  trackPermissions,
  trackQuotaExceeded,
} from './analytics';

/**
 * The events go through the analytics service's own client to a receiver on
 * 127.0.0.1 that reads them the way the service's ingestion does.
 */
type IngestedEvent = { event: string; properties: Record<string, unknown>; $set?: Record<string, unknown> };
type ReceivedRequest = { method: string; path: string; query: URLSearchParams; events: IngestedEvent[] };

function decodeEvents(query: URLSearchParams, contentType: string, body: Buffer): IngestedEvent[] {
  let text: string;
  const compression = query.get('compression');
  if (compression === 'gzip-js' || contentType.includes('gzip')) text = gunzipSync(body).toString('utf8');
  else if (compression === 'base64' || contentType.includes('x-www-form-urlencoded')) {
    const data = new URLSearchParams(body.toString('utf8')).get('data') ?? '';
    text = Buffer.from(data, 'base64').toString('utf8');
  } else text = body.toString('utf8');
  if (text === '') return [];
  const parsed = JSON.parse(text) as IngestedEvent | IngestedEvent[] | { batch: IngestedEvent[] };
  if (Array.isArray(parsed)) return parsed;
  if ('batch' in parsed) return parsed.batch;
  return [parsed];
}

const receivers: Server[] = [];

async function startReceiver() {
  const requests: ReceivedRequest[] = [];
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      // The page is another origin: answer as the service does.
      res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '*');
      res.setHeader('Access-Control-Allow-Credentials', 'true');
      res.setHeader('Access-Control-Allow-Headers', 'content-type');
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
      if (req.method !== 'OPTIONS') {
        const body = Buffer.concat(chunks);
        const events = req.method === 'POST' ? decodeEvents(url.searchParams, req.headers['content-type'] ?? '', body) : [];
        requests.push({ method: req.method ?? '', path: url.pathname, query: url.searchParams, events });
      }
      res.setHeader('Content-Type', 'application/json');
      res.end('{"status":"Ok"}');
    });
  });
  receivers.push(server);
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  const events = () => requests.flatMap((r) => r.events);
  return { host: `http://127.0.0.1:${port}`, requests, events };
}

const KEY = 'phc_test';
const configured = (apiHost: string) => ({
  apiKey: KEY,
  apiHost,
  options: { disable_session_recording: true, capture_pageview: false, capture_pageleave: false },
});
const named = (events: IngestedEvent[], name: string) => events.filter((e) => e.event === name);
// Long enough for a client that was going to send something to have done so.
const settle = () => new Promise((resolve) => setTimeout(resolve, 400));

afterEach(async () => {
  vi.restoreAllMocks();
  await Promise.all(receivers.splice(0).map((server) => new Promise((resolve) => server.close(resolve))));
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
    const receiver = await startReceiver();
    const backend = installBackendStandIn({ state: { analyticsConfig: { ...configured(receiver.host), apiKey: ' ' } } });
    await trackQuotaExceeded();
    await captureEvent('ai_request_started', { mode: 'chat' });
    await settle();
    expect(receiver.requests).toEqual([]);
    expect(backend.callsOf('plugin:analytics|get_config')).toHaveLength(1);
    expect(backend.callsOf('plugin:analytics|get_distinct_id')).toHaveLength(0);
  });

  it('starts once, identifies, and sends the events in the service format without content', async () => {
    const receiver = await startReceiver();
    const backend = installBackendStandIn({
      state: { analyticsConfig: configured(receiver.host), distinctId: 'machine-1' },
    });
    await Promise.all([
      trackAiRequest('started', { mode: 'completion', prompt: 'What is your greatest strength?' }),
      trackAiRequest('boom', { mode: 'chat', error: 'x', transcript: 'Tell me about yourself' }),
      trackPermissions('system_audio', false),
    ]);
    await reportAppStart();
    await vi.waitFor(() => expect(named(receiver.events(), 'app_started')).toHaveLength(1), { timeout: 5000 });
    expect(backend.callsOf('plugin:analytics|get_config')).toHaveLength(1);

    const expected: [string, Record<string, unknown>][] = [
      ['ai_request_started', { mode: 'completion' }],
      ['ai_request_failed', { mode: 'chat', error: 'x' }],
      ['permissions_denied', { permission: 'system_audio' }],
      ['app_started', { app_version: APP_VERSION, platform: navigator.platform }],
    ];
    const ours = receiver.events().filter((e) => !e.event.startsWith('$'));
    expect(ours.map((e) => e.event)).toEqual(expected.map(([name]) => name));
    for (const [name, properties] of expected) {
      const [event] = named(ours, name);
      expect(event?.properties).toMatchObject({
        ...properties,
        surface: 'desktop',
        token: KEY,
        distinct_id: 'machine-1',
      });
    }
    expect(named(receiver.events(), '$identify')[0]?.properties).toMatchObject({ distinct_id: 'machine-1' });
    expect(receiver.events().map((e) => e.event)).not.toContain('$pageview');
    for (const event of receiver.events()) {
      const keys = [...Object.keys(event.properties), ...Object.keys(event.$set ?? {})];
      expect(keys.filter((key) => BLOCKED_KEYS.has(key))).toEqual([]);
    }
    // Only event posts, uncompressed: no flags, settings, surveys or scripts fetched.
    for (const request of receiver.requests) {
      expect(request.method).toBe('POST');
      expect(request.path).toMatch(/^\/(i\/v0\/)?e\/?$|^\/batch\/?$/);
      expect(request.query.get('compression')).toBeNull();
    }
  });

  it('leaves the client unidentified on an empty distinct id and still sends', async () => {
    const receiver = await startReceiver();
    installBackendStandIn({ state: { analyticsConfig: configured(receiver.host), distinctId: '' } });
    await captureEvent('quota_exceeded');
    await vi.waitFor(() => expect(named(receiver.events(), 'quota_exceeded')).toHaveLength(1), { timeout: 5000 });
    const [event] = named(receiver.events(), 'quota_exceeded');
    expect(event?.properties).toMatchObject({ surface: 'desktop', token: KEY });
    expect(event?.properties.distinct_id).toEqual(expect.any(String));
    expect(event?.properties.distinct_id).not.toBe('');
    expect(named(receiver.events(), '$identify')).toEqual([]);
  });

  it('never retries a failed start and logs every dropped event', async () => {
    const receiver = await startReceiver();
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const backend = installBackendStandIn({ state: { analyticsConfig: configured(receiver.host) } });
    backend.handle('plugin:analytics|get_config', () => {
      throw 'Command plugin:analytics|get_config not allowed by ACL';
    });
    await captureEvent('quota_exceeded');
    await captureEvent('ai_request_started', { mode: 'chat' });
    await settle();
    expect(receiver.requests).toEqual([]);
    expect(backend.callsOf('plugin:analytics|get_config')).toHaveLength(1);
    expect(debug.mock.calls.map((c) => c.slice(0, 2))).toEqual([
      ['Analytics event failed:', 'quota_exceeded'],
      ['Analytics event failed:', 'ai_request_started'],
    ]);
  });

  it('sends no app start when the version cannot be read', async () => {
    const receiver = await startReceiver();
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const backend = installBackendStandIn({ state: { analyticsConfig: configured(receiver.host) } });
    backend.handle('get_app_version', () => {
      throw 'broken';
    });
    await reportAppStart();
    await settle();
    expect(named(receiver.events(), 'app_started')).toEqual([]);
    expect(debug).toHaveBeenCalledWith('Failed to track app start:', 'broken');
  });
});
