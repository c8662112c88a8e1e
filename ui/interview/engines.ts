/**
 * The speech engines the front end knows, by identifier. What each engine
 * does, and the choice of "auto", belong to the speech module built on this.
 */
import type { Platform } from '../settings/platform';
import type { ProviderTemplate } from '../settings/providers';

export const STT_AUTO_PROVIDER_ID = 'auto';
export const MACOS_SPEECH_PROVIDER_ID = 'macos-speech';
export const WINDOWS_SPEECH_PROVIDER_ID = 'windows-speech';
export const MANAGED_STT_TURBO_PROVIDER_ID = 'halvore-cloud-turbo';
export const MANAGED_STT_PROVIDER_ID = 'halvore-cloud';
export const STT_MODE_GROQ_ONLY = 'groq_only';
export const STT_MODE_LOCAL_ONLY = 'local_only';
export const NATIVE_STT_LOCALE_VARIABLE = 'locale';
export const NATIVE_STT_LOCALE_AUTO = 'auto';

export interface SpeechProvider extends ProviderTemplate {
  name: string;
  native?: boolean;
  platform?: Platform;
  managed?: boolean;
}

export const SPEECH_TO_TEXT_PROVIDERS: readonly SpeechProvider[] = Object.freeze([
  {
    id: STT_AUTO_PROVIDER_ID,
    name: 'Automatic (recommended)',
    curl: 'managed://auto',
    responseContentPath: 'text',
    streaming: false,
  },
  {
    id: MACOS_SPEECH_PROVIDER_ID,
    name: 'Apple Speech (macOS)',
    native: true,
    platform: 'macos',
    curl: 'native://macos-speech',
    responseContentPath: 'text',
    streaming: true,
  },
  {
    id: WINDOWS_SPEECH_PROVIDER_ID,
    name: 'Windows Speech',
    native: true,
    platform: 'windows',
    curl: 'native://windows-speech',
    responseContentPath: 'text',
    streaming: true,
  },
  {
    id: MANAGED_STT_TURBO_PROVIDER_ID,
    name: 'Durar Izeri STT',
    managed: true,
    curl: 'managed://halvore-cloud-turbo',
    responseContentPath: 'text',
    streaming: false,
  },
  {
    id: MANAGED_STT_PROVIDER_ID,
    name: 'Halvore Cloud',
    managed: true,
    curl: 'managed://halvore-cloud',
    responseContentPath: 'text',
    streaming: false,
  },
] satisfies SpeechProvider[]);
