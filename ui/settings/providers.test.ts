import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn } from '../testing/backend';
import { parseCurlCommand, splitShellWords } from './curl';
import { migrateStoredSelectionSecrets, resolveSelectionSecrets, storeProviderSelection } from './providerSecrets';
import {
  AI_PROVIDERS,
  extractVariables,
  getCustomAiProviders,
  normalizeSelectedSttProvider,
  validateAndProcessCurlProviders,
} from './providers';
import { SPEECH_TO_TEXT_PROVIDERS } from '../interview/engines';

afterEach(() => vi.restoreAllMocks());

const SELECTED_AI = 'curl_selected_ai_provider';

describe('cURL templates', () => {
  it('every built-in template parses, streams and asks for the model and a key', () => {
    expect(AI_PROVIDERS.map((p) => p.id)).toEqual([
      'openai',
      'claude',
      'grok',
      'gemini',
      'mistral',
      'cohere',
      'groq',
      'perplexity',
      'openrouter',
      'ollama',
    ]);
    for (const p of AI_PROVIDERS) {
      const request = parseCurlCommand(p.curl);
      expect(request, p.id).not.toBeNull();
      expect(request!.method).toBe('POST');
      expect(JSON.parse(request!.data!.replace(/\{\{[A-Z_]+\}\}/g, 'x')).model).toBe('x');
      expect(p.streaming).toBe(true);
      expect(extractVariables(p.curl)).toEqual([
        { key: 'api_key', value: 'API_KEY' },
        { key: 'model', value: 'MODEL' },
      ]);
    }
    expect(AI_PROVIDERS.find((p) => p.id === 'claude')!.responseContentPath).toBe('content[0].text');
    expect(AI_PROVIDERS.find((p) => p.id === 'cohere')!.responseContentPath).toBe('message.content[0].text');
  });

  it.each([
    [`curl 'https://a.test/x' -H 'A: b'`, { url: 'https://a.test/x', method: 'GET', headers: [['A', 'b']] }],
    [`curl -X put "https://a.test/\\"q\\"" --data-raw '{}'`, { url: 'https://a.test/"q"', method: 'PUT', data: '{}' }],
    ['curl https://a.test \\\n  -d a=1', { url: 'https://a.test', method: 'POST', data: 'a=1' }],
    ['curl --url=https://a.test -s', { url: 'https://a.test', method: 'GET' }],
  ])('parses %j', (text, expected) => {
    expect(parseCurlCommand(text)).toMatchObject(expected);
  });

  it.each([
    ['wget https://a.test'],
    ['curl'],
    [`curl 'https://a.test`],
    ['curl https://a.test -H'],
    ['curl https://a.test -H nocolon'],
    ['curl https://a.test https://b.test'],
  ])('refuses %j', (text) => {
    expect(parseCurlCommand(text)).toBeNull();
  });

  it('splits words like a shell, keeping placeholders and quotes', () => {
    expect(splitShellWords(`a 'b c' "d \\" e" f\\ g`)).toEqual(['a', 'b c', 'd " e', 'f g']);
  });

  it('lists user variables once each, in order, without the system ones', () => {
    expect(
      extractVariables('{{MODEL}} {{TEXT}} {{API_KEY}} {{MODEL}} {{SYSTEM_PROMPT}} {{AUDIO}} {{IMAGE}} {{X_Y}}'),
    ).toEqual([
      { key: 'model', value: 'MODEL' },
      { key: 'api_key', value: 'API_KEY' },
      { key: 'x_y', value: 'X_Y' },
    ]);
  });

  it('keeps the system variables when asked, and finds none in anything but a text', () => {
    const template = '{{API_KEY}} {{TEXT}} {{API_KEY}} {{lower}} {{A1}}';
    expect(extractVariables(template)).toEqual([{ key: 'api_key', value: 'API_KEY' }]);
    expect(extractVariables(template, true)).toEqual([
      { key: 'api_key', value: 'API_KEY' },
      { key: 'text', value: 'TEXT' },
    ]);
    expect(extractVariables(null)).toEqual([]);
    expect(extractVariables(42, true)).toEqual([]);
  });
});

describe('custom providers', () => {
  const good = { id: 'mine', curl: 'curl https://mine.test -d "{{AUDIO_BASE64}} {{AUDIO_BASE64}}"' };

  it('validation keeps parsing templates, marks them custom and renames AUDIO_BASE64 for speech only', () => {
    const stored = JSON.stringify([good, { id: 'bad', curl: 'rm -rf /' }, { id: 'nocurl' }, 'x']);
    expect(validateAndProcessCurlProviders(stored, 'STT')).toEqual([
      { id: 'mine', curl: 'curl https://mine.test -d "{{AUDIO}} {{AUDIO}}"', isCustom: true },
    ]);
    expect(validateAndProcessCurlProviders(stored, 'AI')[0]!.curl).toContain('AUDIO_BASE64');
    expect(JSON.parse(stored)[0].curl).toContain('AUDIO_BASE64');
  });

  it.each([
    ['not JSON', '{', true],
    ['not a list', '{"id":"x"}', false],
    ['nothing stored', null, false],
  ])('%s gives an empty list', (_, text, warns) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(validateAndProcessCurlProviders(text, 'AI')).toEqual([]);
    expect(warn.mock.calls.length > 0).toBe(warns);
    if (warns) expect(warn).toHaveBeenCalledWith('Failed to parse custom AI providers', expect.any(Error));
  });

  it('a record without isCustom is dropped by the stored reader but kept by validation', () => {
    localStorage.setItem('curl_custom_ai_providers', JSON.stringify([good, { ...good, id: 'flagged', isCustom: true }]));
    expect(getCustomAiProviders().map((p) => p.id)).toEqual(['flagged']);
    expect(
      validateAndProcessCurlProviders(localStorage.getItem('curl_custom_ai_providers'), 'AI').map((p) => p.id),
    ).toEqual(['mine', 'flagged']);
    localStorage.setItem('curl_custom_ai_providers', '{');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(getCustomAiProviders()).toEqual([]);
    expect(error).toHaveBeenCalledWith('Error retrieving custom AI providers:', expect.any(Error));
  });
});

describe('speech selection', () => {
  it.each([
    ['no variables', { provider: 'auto', variables: {} }, { provider: 'auto', variables: { locale: 'auto' } }],
    [
      'a provider no longer listed',
      { provider: 'gone', variables: { K: 'v' } },
      { provider: '', variables: { K: 'v', locale: 'auto' } },
    ],
    [
      'a blank locale',
      { provider: ' auto ', variables: { locale: '   ' } },
      { provider: 'auto', variables: { locale: 'auto' } },
    ],
    [
      'an untrimmed locale',
      { provider: 'auto', variables: { locale: ' en-US ' } },
      { provider: 'auto', variables: { locale: ' en-US ' } },
    ],
  ])('%s', (_, selection, expected) => {
    expect(normalizeSelectedSttProvider(selection, SPEECH_TO_TEXT_PROVIDERS)).toEqual(expected);
  });
});

describe('provider keys in the keychain', () => {
  it('a key goes to the keychain and storage keeps only its reference, which resolves back', async () => {
    const backend = installBackendStandIn();
    await storeProviderSelection(SELECTED_AI, { provider: 'openai', variables: { API_KEY: 'sk-live', MODEL: 'gpt' } });
    const stored = localStorage.getItem(SELECTED_AI)!;
    expect(stored).not.toContain('sk-live');
    expect(JSON.parse(stored)).toEqual({
      provider: 'openai',
      variables: { API_KEY: 'keychain:curl_selected_ai_provider/openai/API_KEY', MODEL: 'gpt' },
    });
    expect(backend.state.keychain).toEqual({ 'com.torvender.halvore/curl_selected_ai_provider/openai/API_KEY': 'sk-live' });
    expect(await resolveSelectionSecrets(JSON.parse(stored))).toEqual({
      provider: 'openai',
      variables: { API_KEY: 'sk-live', MODEL: 'gpt' },
    });
  });

  it('a key the keychain refuses is dropped, never stored in the clear', async () => {
    const backend = installBackendStandIn({ state: { keychainFailure: 'no session bus' } });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await storeProviderSelection(SELECTED_AI, { provider: 'claude', variables: { API_KEY: 'sk-x' } });
    expect(JSON.parse(localStorage.getItem(SELECTED_AI)!)).toEqual({ provider: 'claude', variables: { API_KEY: '' } });
    expect(error).toHaveBeenCalledWith(
      'Failed to store provider key in the keychain:',
      'Keychain is not available: no session bus',
    );
    expect(backend.state.keychain).toEqual({});
  });

  it('a clear key left by an older version moves into the keychain', async () => {
    const backend = installBackendStandIn();
    localStorage.setItem(SELECTED_AI, JSON.stringify({ provider: 'groq', variables: { API_KEY: 'gsk-old', MODEL: 'm' } }));
    await migrateStoredSelectionSecrets(SELECTED_AI);
    expect(localStorage.getItem(SELECTED_AI)).not.toContain('gsk-old');
    expect(Object.values(backend.state.keychain)).toEqual(['gsk-old']);
  });
});
