/**
 * Which speech engine transcribes the interviewer, and the settings that go
 * with it: the engine predicates, the choice behind "auto", the engine
 * options per platform, the on-device locales and the default voice-activity
 * settings. Everything here is pure; the back-end calls are in
 * ./transcription.
 */
import type { NativeSttLocale, VadConfig } from '../bridge';
import { getPlatform, type Platform } from '../settings/platform';
import {
  MACOS_SPEECH_PROVIDER_ID,
  MANAGED_STT_PROVIDER_ID,
  MANAGED_STT_TURBO_PROVIDER_ID,
  NATIVE_STT_LOCALE_AUTO,
  NATIVE_STT_LOCALE_VARIABLE,
  STT_AUTO_PROVIDER_ID,
  STT_MODE_GROQ_ONLY,
  STT_MODE_LOCAL_ONLY,
  WINDOWS_SPEECH_PROVIDER_ID,
} from './engines';

export * from './engines';
export { getPlatform, isMacOS, type Platform } from '../settings/platform';

/** Time limit of one clip on the interview's per-clip road. */
export const STT_REQUEST_TIMEOUT_MS = 240_000;
/** The same limit in seconds, as the time-out message shows it. */
export const STT_REQUEST_TIMEOUT_SEC = 240;
/** Whether "auto" may pick the Windows engine at all. */
export const WINDOWS_NATIVE_STT_AVAILABLE = true;
/** Languages for which "auto" picks the Windows engine. */
export const WINDOWS_SPEECH_LOCALE_PREFIXES: readonly string[] = Object.freeze(['en', 'fr', 'de', 'es', 'ja', 'zh', 'it']);
/** How long the back end's locale list may take before the built-in one is used. */
export const LOCALE_INVOKE_TIMEOUT_MS = 2500;
export const CLOUD_FINAL_EVENT = 'cloud-transcription-final';
export const CLOUD_ERROR_EVENT = 'cloud-stt-error';

export type SttMode = typeof STT_MODE_GROQ_ONLY | typeof STT_MODE_LOCAL_ONLY;

// ---- Engine predicates ------------------------------------------------------------

export function isNativeSttProvider(id: string): boolean {
  return id === MACOS_SPEECH_PROVIDER_ID || id === WINDOWS_SPEECH_PROVIDER_ID;
}

export function isManagedSttProvider(id: string): boolean {
  return id === MANAGED_STT_PROVIDER_ID || id === MANAGED_STT_TURBO_PROVIDER_ID;
}

export function isManagedSttTurboProvider(id: string): boolean {
  return id === MANAGED_STT_TURBO_PROVIDER_ID;
}

export function isAutoSttProvider(id: string): boolean {
  return id === STT_AUTO_PROVIDER_ID;
}

/** Whether the engine is the on-device one of this platform. */
export function isPlatformNativeSttProvider(id: string, platform: Platform = getPlatform()): boolean {
  return (
    (id === MACOS_SPEECH_PROVIDER_ID && platform === 'macos') ||
    (id === WINDOWS_SPEECH_PROVIDER_ID && platform === 'windows')
  );
}

/**
 * The speech mode the service is asked for. "auto" and custom engines have
 * none, so the service uses its own default.
 */
export function sttModeForProvider(id: string | null | undefined): SttMode | null {
  if (id === MANAGED_STT_TURBO_PROVIDER_ID) return STT_MODE_GROQ_ONLY;
  if (id === MANAGED_STT_PROVIDER_ID) return STT_MODE_LOCAL_ONLY;
  return null;
}

// ---- The choice behind "auto" -------------------------------------------------------

export type SttResolutionReason =
  | 'windows_native_wrong_platform'
  | 'macos_native_wrong_platform'
  | 'user_override'
  | 'macos_native_low_latency'
  | 'windows_native_low_latency'
  | 'managed_turbo_cloud_fallback';

export interface SttResolutionInput {
  platform?: Platform;
  locale?: string | null;
  selectedProviderId?: string | null;
}

export interface SttResolution {
  provider: string;
  /** Empty for the service's engines, which take no variables. */
  variables: Record<string, string>;
  /** Why this engine was chosen; for diagnostics only. */
  reason: SttResolutionReason;
}

function normalizeLocale(locale: string | null | undefined): string {
  const trimmed = (locale ?? '').trim();
  return trimmed === '' ? NATIVE_STT_LOCALE_AUTO : trimmed;
}

function windowsSupportsLocale(locale: string): boolean {
  if (locale === NATIVE_STT_LOCALE_AUTO) return true;
  const language = locale.split('-', 1)[0]!.toLowerCase();
  return WINDOWS_SPEECH_LOCALE_PREFIXES.includes(language);
}

function resolveSync(input: SttResolutionInput): SttResolution {
  const platform = input.platform ?? getPlatform();
  const locale = normalizeLocale(input.locale);
  const selected = (input.selectedProviderId ?? '').trim();
  const turbo = (reason: SttResolutionReason): SttResolution => ({
    provider: MANAGED_STT_TURBO_PROVIDER_ID,
    variables: {},
    reason,
  });

  if (selected === WINDOWS_SPEECH_PROVIDER_ID && platform !== 'windows') return turbo('windows_native_wrong_platform');
  if (selected === MACOS_SPEECH_PROVIDER_ID && platform !== 'macos') return turbo('macos_native_wrong_platform');
  if (selected === MANAGED_STT_PROVIDER_ID || selected === MANAGED_STT_TURBO_PROVIDER_ID) {
    return { provider: selected, variables: {}, reason: 'user_override' };
  }
  if (selected !== '' && selected !== STT_AUTO_PROVIDER_ID) {
    return { provider: selected, variables: { [NATIVE_STT_LOCALE_VARIABLE]: locale }, reason: 'user_override' };
  }
  if (platform === 'macos') {
    // The macOS engine is asked for US English whatever language was chosen.
    return {
      provider: MACOS_SPEECH_PROVIDER_ID,
      variables: { [NATIVE_STT_LOCALE_VARIABLE]: 'en-US' },
      reason: 'macos_native_low_latency',
    };
  }
  if (platform === 'windows' && WINDOWS_NATIVE_STT_AVAILABLE && windowsSupportsLocale(locale)) {
    return {
      provider: WINDOWS_SPEECH_PROVIDER_ID,
      variables: { [NATIVE_STT_LOCALE_VARIABLE]: locale },
      reason: 'windows_native_low_latency',
    };
  }
  return turbo('managed_turbo_cloud_fallback');
}

/**
 * The concrete engine for a selection: the selection itself where it can run,
 * the on-device engine of macOS or Windows for "auto" where it fits, and the
 * service's turbo engine otherwise (always, for "auto", on Linux).
 */
export async function resolveAutoSttProvider(input: SttResolutionInput = {}): Promise<SttResolution> {
  return resolveSync(input);
}

// ---- Engine options ---------------------------------------------------------------

export interface SttProviderOption {
  value: string;
  label: string;
  description: string;
  platform?: Platform;
}

export const STT_PROVIDER_OPTIONS: readonly SttProviderOption[] = Object.freeze([
  {
    value: STT_AUTO_PROVIDER_ID,
    label: 'Automatic (recommended)',
    description: 'Uses on-device speech when your OS and language support it; otherwise Durar Izeri STT.',
  },
  {
    value: MACOS_SPEECH_PROVIDER_ID,
    label: 'Apple Speech (on-device)',
    description: 'Lowest latency on Mac. Audio stays on your machine.',
    platform: 'macos',
  },
  {
    value: WINDOWS_SPEECH_PROVIDER_ID,
    label: 'Windows Speech (on-device)',
    description:
      'Lowest latency on Windows 11 24H2+. Best with the MSIX build (AI speech model). Audio stays on your machine.',
    platform: 'windows',
  },
  {
    value: MANAGED_STT_TURBO_PROVIDER_ID,
    label: 'Durar Izeri STT',
    description:
      'Fast Groq cloud transcription (whisper-large-v3-turbo). No API keys required. Groq only — fails if Groq is unavailable.',
  },
  {
    value: MANAGED_STT_PROVIDER_ID,
    label: 'Halvore Cloud',
    description:
      'Managed CPU cloud transcription (faster-whisper). No API keys required. Local whisper only — no Groq fallback.',
  },
] satisfies SttProviderOption[]);

/** The engine options this platform offers, in list order. */
export function sttOptionsForPlatform(platform: Platform = getPlatform()): SttProviderOption[] {
  return STT_PROVIDER_OPTIONS.filter((o) => o.platform === undefined || o.platform === platform);
}

// ---- On-device locales --------------------------------------------------------------

const FALLBACK_LOCALES: readonly [string, string][] = [
  ['en-US', 'English (United States)'],
  ['en-GB', 'English (United Kingdom)'],
  ['en-AU', 'English (Australia)'],
  ['en-IN', 'English (India)'],
  ['hi-IN', 'Hindi (India)'],
  ['es-ES', 'Spanish (Spain)'],
  ['es-MX', 'Spanish (Mexico)'],
  ['fr-FR', 'French (France)'],
  ['de-DE', 'German (Germany)'],
  ['it-IT', 'Italian (Italy)'],
  ['pt-BR', 'Portuguese (Brazil)'],
  ['ja-JP', 'Japanese (Japan)'],
  ['ko-KR', 'Korean (South Korea)'],
  ['zh-CN', 'Chinese (China)'],
  ['zh-TW', 'Chinese (Taiwan)'],
  ['ar-SA', 'Arabic (Saudi Arabia)'],
  ['ru-RU', 'Russian (Russia)'],
  ['nl-NL', 'Dutch (Netherlands)'],
  ['pl-PL', 'Polish (Poland)'],
  ['tr-TR', 'Turkish (Turkey)'],
  ['vi-VN', 'Vietnamese (Vietnam)'],
  ['th-TH', 'Thai (Thailand)'],
  ['id-ID', 'Indonesian (Indonesia)'],
  ['sv-SE', 'Swedish (Sweden)'],
  ['da-DK', 'Danish (Denmark)'],
  ['fi-FI', 'Finnish (Finland)'],
  ['nb-NO', 'Norwegian Bokmål (Norway)'],
  ['cs-CZ', 'Czech (Czechia)'],
  ['hu-HU', 'Hungarian (Hungary)'],
  ['ro-RO', 'Romanian (Romania)'],
  ['uk-UA', 'Ukrainian (Ukraine)'],
  ['he-IL', 'Hebrew (Israel)'],
  ['ms-MY', 'Malay (Malaysia)'],
  ['fil-PH', 'Filipino (Philippines)'],
];

/** The built-in locale list, used wherever the back end offers none. */
export const NATIVE_STT_FALLBACK_LOCALES: readonly NativeSttLocale[] = Object.freeze(
  FALLBACK_LOCALES.map(([id, name]) => Object.freeze({ id, label: `${name} (${id})` })),
);

export function getNativeSttFallbackLocales(): readonly NativeSttLocale[] {
  return NATIVE_STT_FALLBACK_LOCALES;
}

/** The locale a selection asks for; none means the system language. */
export function resolveNativeSttLocale(variables: Record<string, string> | null | undefined): string | undefined {
  const locale = (variables?.[NATIVE_STT_LOCALE_VARIABLE] ?? '').trim();
  return locale === '' || locale === NATIVE_STT_LOCALE_AUTO ? undefined : locale;
}

/** The value a locale picker shows for a locale; "auto" for none. */
export function toNativeSttLocaleSelectValue(locale: string | null | undefined): string {
  const trimmed = (locale ?? '').trim();
  return trimmed === '' ? NATIVE_STT_LOCALE_AUTO : trimmed;
}

export interface NativeSttLocaleOption {
  value: string;
  label: string;
}

/** "Automatic" first, then each locale once, in the given order. */
export function buildNativeSttLocaleSelectOptions(locales: readonly NativeSttLocale[]): NativeSttLocaleOption[] {
  const options: NativeSttLocaleOption[] = [{ value: NATIVE_STT_LOCALE_AUTO, label: 'Automatic (system language)' }];
  const seen = new Set<string>([NATIVE_STT_LOCALE_AUTO]);
  for (const locale of locales) {
    if (locale.id === '' || seen.has(locale.id)) continue;
    seen.add(locale.id);
    options.push({ value: locale.id, label: locale.label || locale.id });
  }
  return options;
}

// ---- Voice activity -----------------------------------------------------------------

/** The voice-activity settings until the user changes them; `enabled` false is manual listening. */
export const DEFAULT_VAD_CONFIG: Readonly<VadConfig> = Object.freeze({
  enabled: true,
  hop_size: 1024,
  sensitivity_rms: 0.012,
  peak_threshold: 0.035,
  silence_chunks: 14,
  min_speech_chunks: 7,
  pre_speech_chunks: 12,
  noise_gate_threshold: 0.003,
  max_recording_duration_secs: 180,
});
