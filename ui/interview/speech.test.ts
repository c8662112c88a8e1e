import { describe, expect, it } from 'vitest';
import {
  DEFAULT_VAD_CONFIG,
  NATIVE_STT_FALLBACK_LOCALES,
  buildNativeSttLocaleSelectOptions,
  isPlatformNativeSttProvider,
  resolveAutoSttProvider,
  resolveNativeSttLocale,
  sttModeForProvider,
  sttOptionsForPlatform,
  toNativeSttLocaleSelectValue,
  type Platform,
} from './speech';

describe('resolveAutoSttProvider', () => {
  const TURBO = 'halvore-cloud-turbo';
  it.each<[Platform, string | null, string | null, string, Record<string, string>, string]>([
    // platform, selection, locale → provider, variables, reason
    ['linux', 'auto', 'auto', TURBO, {}, 'managed_turbo_cloud_fallback'],
    ['linux', '', 'en-US', TURBO, {}, 'managed_turbo_cloud_fallback'],
    ['linux', null, null, TURBO, {}, 'managed_turbo_cloud_fallback'],
    ['linux', 'macos-speech', 'auto', TURBO, {}, 'macos_native_wrong_platform'],
    ['linux', 'windows-speech', 'fr-FR', TURBO, {}, 'windows_native_wrong_platform'],
    ['windows', 'macos-speech', 'auto', TURBO, {}, 'macos_native_wrong_platform'],
    ['macos', 'windows-speech', 'auto', TURBO, {}, 'windows_native_wrong_platform'],
    ['linux', ' halvore-cloud ', 'fr-FR', 'halvore-cloud', {}, 'user_override'],
    ['macos', 'halvore-cloud-turbo', 'auto', TURBO, {}, 'user_override'],
    ['linux', 'my-whisper', ' de-DE ', 'my-whisper', { locale: 'de-DE' }, 'user_override'],
    ['linux', 'my-whisper', '  ', 'my-whisper', { locale: 'auto' }, 'user_override'],
    ['macos', 'macos-speech', 'fr-FR', 'macos-speech', { locale: 'fr-FR' }, 'user_override'],
    ['windows', 'windows-speech', 'pt-BR', 'windows-speech', { locale: 'pt-BR' }, 'user_override'],
    ['macos', 'auto', 'fr-FR', 'macos-speech', { locale: 'en-US' }, 'macos_native_low_latency'],
    ['macos', '', null, 'macos-speech', { locale: 'en-US' }, 'macos_native_low_latency'],
    ['windows', 'auto', 'fr-CA', 'windows-speech', { locale: 'fr-CA' }, 'windows_native_low_latency'],
    ['windows', 'auto', 'ZH-tw', 'windows-speech', { locale: 'ZH-tw' }, 'windows_native_low_latency'],
    ['windows', 'auto', 'auto', 'windows-speech', { locale: 'auto' }, 'windows_native_low_latency'],
    ['windows', ' auto ', '', 'windows-speech', { locale: 'auto' }, 'windows_native_low_latency'],
    ['windows', 'auto', 'pt-BR', TURBO, {}, 'managed_turbo_cloud_fallback'],
    ['windows', 'auto', 'english', TURBO, {}, 'managed_turbo_cloud_fallback'],
  ])('on %s, %j with locale %j gives %s', async (platform, selected, locale, provider, variables, reason) => {
    expect(await resolveAutoSttProvider({ platform, selectedProviderId: selected, locale })).toEqual({
      provider,
      variables,
      reason,
    });
  });

  it('takes the platform the webview reports when none is given', async () => {
    // jsdom reports an empty platform, which counts as Linux.
    expect((await resolveAutoSttProvider({ selectedProviderId: 'auto' })).provider).toBe(TURBO);
  });
});

describe('engine predicates and options', () => {
  it.each([
    ['halvore-cloud-turbo', 'groq_only'],
    ['halvore-cloud', 'local_only'],
    ['auto', null],
    ['my-whisper', null],
    ['windows-speech', null],
    ['', null],
  ])('speech mode of %j is %j', (id, mode) => {
    expect(sttModeForProvider(id)).toBe(mode);
  });

  it('counts an on-device engine as native only on its own platform', () => {
    expect(isPlatformNativeSttProvider('macos-speech', 'macos')).toBe(true);
    expect(isPlatformNativeSttProvider('windows-speech', 'windows')).toBe(true);
    expect(isPlatformNativeSttProvider('macos-speech', 'windows')).toBe(false);
    expect(isPlatformNativeSttProvider('windows-speech', 'linux')).toBe(false);
    expect(isPlatformNativeSttProvider('halvore-cloud', 'macos')).toBe(false);
  });

  it.each<[Platform, string[]]>([
    ['linux', ['auto', 'halvore-cloud-turbo', 'halvore-cloud']],
    ['macos', ['auto', 'macos-speech', 'halvore-cloud-turbo', 'halvore-cloud']],
    ['windows', ['auto', 'windows-speech', 'halvore-cloud-turbo', 'halvore-cloud']],
  ])('offers on %s the engines %j', (platform, values) => {
    expect(sttOptionsForPlatform(platform).map((o) => o.value)).toEqual(values);
  });
});

describe('on-device locales', () => {
  it('has the 34 built-in locales, labelled with their tag', () => {
    expect(NATIVE_STT_FALLBACK_LOCALES).toHaveLength(34);
    expect(NATIVE_STT_FALLBACK_LOCALES[0]).toEqual({ id: 'en-US', label: 'English (United States) (en-US)' });
    expect(NATIVE_STT_FALLBACK_LOCALES[33]).toEqual({ id: 'fil-PH', label: 'Filipino (Philippines) (fil-PH)' });
    expect(new Set(NATIVE_STT_FALLBACK_LOCALES.map((l) => l.id)).size).toBe(34);
  });

  it('builds picker options with "Automatic" first and each locale once', () => {
    expect(
      buildNativeSttLocaleSelectOptions([
        { id: 'auto', label: 'Auto' },
        { id: '', label: 'Nothing' },
        { id: 'en-US', label: 'English (United States) (en-US)' },
        { id: 'en-US', label: 'again' },
        { id: 'xx-YY', label: '' },
      ]),
    ).toEqual([
      { value: 'auto', label: 'Automatic (system language)' },
      { value: 'en-US', label: 'English (United States) (en-US)' },
      { value: 'xx-YY', label: 'xx-YY' },
    ]);
  });

  it.each<[Record<string, string>, string | undefined, string]>([
    [{ locale: ' fr-FR ' }, 'fr-FR', 'fr-FR'],
    [{ locale: 'auto' }, undefined, 'auto'],
    [{ locale: '  ' }, undefined, 'auto'],
    [{}, undefined, 'auto'],
  ])('reads the locale of %j', (variables, locale, selectValue) => {
    expect(resolveNativeSttLocale(variables)).toBe(locale);
    expect(toNativeSttLocaleSelectValue(variables.locale)).toBe(selectValue);
  });
});

it('keeps the default voice-activity settings in their order', () => {
  expect(JSON.stringify(DEFAULT_VAD_CONFIG)).toBe(
    '{"enabled":true,"hop_size":1024,"sensitivity_rms":0.012,"peak_threshold":0.035,"silence_chunks":14,' +
      '"min_speech_chunks":7,"pre_speech_chunks":12,"noise_gate_threshold":0.003,"max_recording_duration_secs":180}',
  );
});
