/** How the speech-engine chooser reads and writes the engine record. */
import {
  NATIVE_STT_LOCALE_VARIABLE,
  STT_AUTO_PROVIDER_ID,
  sttOptionsForPlatform,
  toNativeSttLocaleSelectValue,
  WINDOWS_SPEECH_PROVIDER_ID,
  type Platform,
} from '../../interview/speech';
import type { ProviderSelection } from '../../settings/providers';

/** The chosen engine id; an empty or missing one stands for the automatic choice. */
export function currentSttId(selection: ProviderSelection | null | undefined): string {
  const id = typeof selection?.provider === 'string' ? selection.provider.trim() : '';
  return id === '' ? STT_AUTO_PROVIDER_ID : id;
}

/** The chosen recognition language; empty or missing reads as "auto". */
export function currentSttLocale(selection: ProviderSelection | null | undefined): string {
  return toNativeSttLocaleSelectValue(selection?.variables?.[NATIVE_STT_LOCALE_VARIABLE]);
}

/** Engines that take a recognition language. */
function takesLocale(id: string): boolean {
  return id === STT_AUTO_PROVIDER_ID || id === WINDOWS_SPEECH_PROVIDER_ID;
}

/** The record stored when the user picks an engine: only the automatic and Windows engines keep a language. */
export function selectionForEngine(id: string, current: ProviderSelection | null | undefined): ProviderSelection {
  return {
    provider: id,
    variables: takesLocale(id) ? { [NATIVE_STT_LOCALE_VARIABLE]: currentSttLocale(current) } : {},
  };
}

/** The record stored when the user picks a language; null when there is no record to change. */
export function selectionForLocale(
  current: ProviderSelection | null | undefined,
  locale: string,
): ProviderSelection | null {
  if (current === null || current === undefined) return null;
  return {
    ...current,
    provider: currentSttId(current),
    variables: { ...(current.variables ?? {}), [NATIVE_STT_LOCALE_VARIABLE]: locale },
  };
}

/** The language picker is for Windows Speech, chosen or standing behind "auto" on Windows. */
export function showsLocalePicker(id: string, platform: Platform): boolean {
  return id === WINDOWS_SPEECH_PROVIDER_ID || (id === STT_AUTO_PROVIDER_ID && platform === 'windows');
}

/** The label of an engine as this platform lists it, else its id. */
export function engineLabel(id: string, platform: Platform): string {
  return sttOptionsForPlatform(platform).find((o) => o.value === id)?.label ?? id;
}
