/**
 * The page hooks over the profiles and the interview settings. Each instance
 * holds its own copy: a change made through another instance shows after
 * this one reloads.
 */
import { useCallback, useEffect, useMemo, useState } from 'react';
import { errorMessage } from './database';
import {
  createContextProfile,
  deactivateAllContextProfiles,
  deleteContextProfile,
  getAllContextProfiles,
  getInterviewSettings,
  setActiveContextProfile,
  updateContextProfile,
  updateInterviewSettings,
  type ContextProfile,
  type ContextProfilePatch,
  type CreateContextProfileInput,
  type InterviewSettings,
  type InterviewSettingsPatch,
} from './profiles';

function messageOr(error: unknown, fallback: string): string {
  const message = errorMessage(error);
  return message === '' ? fallback : message;
}

type Loaded<T> = { ok: true; value: T } | { ok: false; error: string };

async function load<T>(read: () => Promise<T>, fallback: string): Promise<Loaded<T>> {
  try {
    return { ok: true, value: await read() };
  } catch (e) {
    return { ok: false, error: messageOr(e, fallback) };
  }
}

const loadProfiles = () => load(getAllContextProfiles, 'Failed to load profiles');
const loadSettings = () => load(getInterviewSettings, 'Failed to load interview settings');

export function useContextProfiles() {
  const [profiles, setProfiles] = useState<ContextProfile[]>([]);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const show = useCallback((loaded: Loaded<ContextProfile[]>) => {
    if (loaded.ok) setProfiles(loaded.value);
    else setError(loaded.error);
    setIsLoading(false);
  }, []);

  const refresh = useCallback(async () => {
    setIsLoading(true);
    setError(null);
    show(await loadProfiles());
  }, [show]);

  // The first load: the state already says loading, without an error.
  useEffect(() => {
    void loadProfiles().then(show);
  }, [show]);

  // Mutations raise their failures to the caller; `error` is for loading only.
  const createProfile = useCallback(
    async (input: CreateContextProfileInput) => {
      const created = await createContextProfile(input);
      await refresh();
      return created;
    },
    [refresh],
  );
  const updateProfile = useCallback(
    async (id: number, patch: ContextProfilePatch) => {
      const updated = await updateContextProfile(id, patch);
      await refresh();
      return updated;
    },
    [refresh],
  );
  const removeProfile = useCallback(
    async (id: number) => {
      await deleteContextProfile(id);
      await refresh();
    },
    [refresh],
  );
  const activateProfile = useCallback(
    async (id: number) => {
      await setActiveContextProfile(id);
      await refresh();
    },
    [refresh],
  );
  const deactivateAll = useCallback(async () => {
    await deactivateAllContextProfiles();
    await refresh();
  }, [refresh]);
  const clearError = useCallback(() => setError(null), []);

  const activeProfile = useMemo(() => profiles.find((p) => p.is_active === 1) ?? null, [profiles]);

  return {
    profiles,
    isLoading,
    error,
    activeProfile,
    refresh,
    createProfile,
    updateProfile,
    removeProfile,
    activateProfile,
    deactivateAll,
    clearError,
  };
}

export function useInterviewSettings() {
  const [settings, setSettings] = useState<InterviewSettings | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const show = useCallback((loaded: Loaded<InterviewSettings>) => {
    if (loaded.ok) setSettings(loaded.value);
    else setError(loaded.error);
    setIsLoading(false);
  }, []);

  const refresh = useCallback(async () => {
    setIsLoading(true);
    setError(null);
    show(await loadSettings());
  }, [show]);

  useEffect(() => {
    void loadSettings().then(show);
  }, [show]);

  const saveSettings = useCallback(async (patch: InterviewSettingsPatch) => {
    const saved = await updateInterviewSettings(patch);
    setSettings(saved);
    return saved;
  }, []);
  const clearError = useCallback(() => setError(null), []);

  return { settings, isLoading, error, refresh, saveSettings, clearError };
}
