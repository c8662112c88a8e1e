/**
 * Provider keys never sit in local storage: a stored provider selection keeps
 * a reference ("keychain:" and the item's key) where the key would be, and
 * the key itself lives in the keychain plugin (the desktop's Secret Service).
 */
import { keychainGetItem, keychainSaveItem } from '../bridge';
import { writeJson } from './records';
import { toProviderSelection, type ProviderSelection } from './providers';
import { safeLocalStorage } from './storage';

export const KEYCHAIN_REFERENCE_PREFIX = 'keychain:';

const SECRET_NAME = /(?:^|_)(?:API_?KEY|KEY|TOKEN|SECRET|PASSWORD)$/;

/** Whether a template variable holds a credential (API_KEY, ACCESS_TOKEN, CLIENT_SECRET, ...). */
export function isSecretVariable(name: string): boolean {
  return SECRET_NAME.test(name);
}

export function isKeychainReference(value: unknown): value is string {
  return typeof value === 'string' && value.startsWith(KEYCHAIN_REFERENCE_PREFIX);
}

/** The keychain item of one variable of one provider of one stored selection. */
export function secretItemKey(selectionKey: string, provider: string, variable: string): string {
  return `${selectionKey}/${provider}/${variable}`;
}

function clearSecrets(selection: ProviderSelection): string[] {
  return Object.entries(selection.variables)
    .filter(
      ([name, value]) => isSecretVariable(name) && typeof value === 'string' && value !== '' && !isKeychainReference(value),
    )
    .map(([name]) => name);
}

/** Whether the selection carries a key in the clear. */
export function hasClearSecrets(selection: ProviderSelection): boolean {
  return clearSecrets(selection).length > 0;
}

/**
 * The selection with each clear key moved into the keychain and replaced by
 * its reference. A key the keychain refuses is dropped rather than stored in
 * the clear; the user enters it again once the keychain works.
 */
export async function protectSelectionSecrets(
  selectionKey: string,
  selection: ProviderSelection,
): Promise<ProviderSelection> {
  const variables = { ...selection.variables };
  for (const name of clearSecrets(selection)) {
    const key = secretItemKey(selectionKey, selection.provider, name);
    // clearSecrets picks only names whose value is a text.
    const value = variables[name] as string;
    try {
      await keychainSaveItem({ key, value });
      variables[name] = KEYCHAIN_REFERENCE_PREFIX + key;
    } catch (error) {
      console.error('Failed to store provider key in the keychain:', error);
      variables[name] = '';
    }
  }
  return { ...selection, variables };
}

/**
 * Stores a selection under `selectionKey`, keys going to the keychain first.
 * Without a clear key the write happens at once.
 */
export function storeProviderSelection(selectionKey: string, selection: ProviderSelection): Promise<void> {
  const failure = 'Failed to save provider selection:';
  if (!hasClearSecrets(selection)) {
    writeJson(selectionKey, selection, failure);
    return Promise.resolve();
  }
  return protectSelectionSecrets(selectionKey, selection).then((safe) => writeJson(selectionKey, safe, failure));
}

/** The selection with every keychain reference replaced by the key it names (empty when missing or unreadable). */
export async function resolveSelectionSecrets(selection: ProviderSelection): Promise<ProviderSelection> {
  const variables = { ...selection.variables };
  for (const [name, value] of Object.entries(variables)) {
    if (!isKeychainReference(value)) continue;
    try {
      const secret = await keychainGetItem({ key: value.slice(KEYCHAIN_REFERENCE_PREFIX.length) });
      variables[name] = secret ?? '';
    } catch (error) {
      console.error('Failed to read provider key from the keychain:', error);
      variables[name] = '';
    }
  }
  return { ...selection, variables };
}

/**
 * Moves a key that an older version left in a stored selection into the
 * keychain. The stored text is replaced only if nobody changed it meanwhile.
 */
export async function migrateStoredSelectionSecrets(selectionKey: string): Promise<void> {
  const before = safeLocalStorage.getItem(selectionKey);
  let selection: ProviderSelection | null;
  try {
    selection = toProviderSelection(JSON.parse(before ?? 'null'));
  } catch {
    return;
  }
  if (selection === null || !hasClearSecrets(selection)) return;
  const safe = await protectSelectionSecrets(selectionKey, selection);
  if (safeLocalStorage.getItem(selectionKey) === before) {
    writeJson(selectionKey, safe, 'Failed to save provider selection:');
  }
}
