import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { INTERVIEW_DELIVERY_INSTRUCTIONS } from '../answers/prompts';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import { useContextProfiles, useInterviewSettings } from './profileHooks';
import {
  buildContextProfilePrompt,
  createContextProfile,
  deactivateAllContextProfiles,
  deleteContextProfile,
  getActiveContextProfile,
  getAllContextProfiles,
  getInterviewSettings,
  profileContentCharCount,
  setActiveContextProfile,
  updateContextProfile,
  updateInterviewSettings,
  type ContextProfilePatch,
} from './profiles';
import { createWikiDocument, getWikiDocumentById, LOCAL_EMBEDDING_MODEL, OPENAI_EMBEDDING_MODEL } from './wiki';

const writes = (backend: BackendStandIn) =>
  backend.callsOf('plugin:sql|execute').map((a) => [String(a.query), a.values ?? []]);

const active = (backend: BackendStandIn) =>
  (backend.db.prepare('SELECT id FROM context_profiles WHERE is_active = 1 ORDER BY id').all() as { id: number }[]).map(
    (r) => r.id,
  );

function age(backend: BackendStandIn): void {
  backend.db.prepare("UPDATE context_profiles SET updated_at = '2000-01-01 00:00:00'").run();
}

describe('context profiles', () => {
  it('creates trimmed, inactive, on "auto" and "generic" unless told otherwise', async () => {
    installBackendStandIn();
    const created = await createContextProfile({ name: '  Acme  ', job_description: ' JD ', resume: undefined });
    expect(created).toMatchObject({
      name: 'Acme',
      job_description: 'JD',
      prep_notes: '',
      resume: '',
      is_active: 0,
      wiki_document_id: null,
      context_strategy: 'auto',
      profile_type: 'generic',
    });
    expect(created.updated_at).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    const doc = await createWikiDocument({ title: 'Prep', content: 'text' });
    expect(
      await createContextProfile({
        name: 'P',
        wiki_document_id: doc.id,
        context_strategy: 'rag',
        profile_type: 'interview_prep',
      }),
    ).toMatchObject({ wiki_document_id: doc.id, context_strategy: 'rag', profile_type: 'interview_prep' });
  });

  it('activates one profile, which moves to the top; an unknown id leaves none active', async () => {
    const backend = installBackendStandIn();
    const a = await createContextProfile({ name: 'A' });
    const b = await createContextProfile({ name: 'B' });
    await setActiveContextProfile(a.id);
    age(backend);
    backend.calls.length = 0;
    await setActiveContextProfile(b.id);
    expect(writes(backend)).toEqual([
      ['UPDATE context_profiles SET is_active = 0', []],
      ["UPDATE context_profiles SET is_active = 1, updated_at = datetime('now') WHERE id = ?", [b.id]],
    ]);
    expect(active(backend)).toEqual([b.id]);
    expect((await getAllContextProfiles()).map((p) => p.name)).toEqual(['B', 'A']);
    // Clearing the others leaves their updated_at as it was.
    expect((await getAllContextProfiles())[1]!.updated_at).toBe('2000-01-01 00:00:00');
    expect(await getActiveContextProfile()).toMatchObject({ id: b.id });

    await expect(setActiveContextProfile(999)).rejects.toThrow('Context profile not found');
    expect(active(backend)).toEqual([]);
    expect(await getActiveContextProfile()).toBeNull();
  });

  it('updates the given fields in the fixed column order, never from the patch keys', async () => {
    const backend = installBackendStandIn();
    const p = await createContextProfile({ name: 'A', profile_type: 'interview_prep' });
    await setActiveContextProfile(p.id);
    backend.calls.length = 0;
    const patch = {
      context_strategy: 'full',
      resume: ' R ',
      wiki_document_id: null,
      name: ' New ',
      'is_active = 0, profile_type': 'generic',
    } as ContextProfilePatch;
    const updated = await updateContextProfile(p.id, patch);
    expect(writes(backend)).toEqual([
      [
        "UPDATE context_profiles SET name = ?, resume = ?, wiki_document_id = ?, context_strategy = ?, updated_at = datetime('now') WHERE id = ?",
        ['New', 'R', null, 'full', p.id],
      ],
    ]);
    expect(updated).toMatchObject({ name: 'New', resume: 'R', context_strategy: 'full', is_active: 1 });
    expect(updated.profile_type).toBe('interview_prep');
  });

  it.each([
    ['an empty patch', {}, 'No fields to update'],
    ['a patch with only unknown keys', { is_active: 1 } as ContextProfilePatch, 'No fields to update'],
    ['a blank name', { name: '   ', resume: 'x' }, 'Profile name cannot be empty'],
  ])('refuses %s before any write', async (_, patch, message) => {
    const backend = installBackendStandIn();
    const p = await createContextProfile({ name: 'A' });
    backend.calls.length = 0;
    await expect(updateContextProfile(p.id, patch)).rejects.toThrow(message);
    expect(writes(backend)).toEqual([]);
  });

  it('refuses a blank name on create before any write, and reports unknown ids on update and delete', async () => {
    const backend = installBackendStandIn();
    await expect(createContextProfile({ name: ' \n' })).rejects.toThrow('Profile name cannot be empty');
    expect(writes(backend)).toEqual([]);
    await expect(updateContextProfile(999, { name: 'x' })).rejects.toThrow('Context profile not found after update');
    await expect(deleteContextProfile(999)).rejects.toThrow('Context profile not found');
  });

  it('deletes a profile but not its linked document; deactivates all', async () => {
    const backend = installBackendStandIn();
    const doc = await createWikiDocument({ title: 'Prep', content: 'text' });
    const a = await createContextProfile({ name: 'A', wiki_document_id: doc.id });
    const b = await createContextProfile({ name: 'B' });
    await setActiveContextProfile(b.id);
    await deactivateAllContextProfiles();
    expect(active(backend)).toEqual([]);
    await deleteContextProfile(a.id);
    expect((await getAllContextProfiles()).map((p) => p.id)).toEqual([b.id]);
    expect(await getWikiDocumentById(doc.id)).not.toBeNull();
  });

  it('counts the content characters in UTF-16 units', () => {
    expect(profileContentCharCount({ job_description: 'ab', prep_notes: '\u{1F600}', resume: '' })).toBe(4);
  });
});

describe('buildContextProfilePrompt', () => {
  const full = { name: 'Acme', job_description: ' JD ', prep_notes: '\nNotes\n', resume: 'CV ' };
  const bare = { name: 'Acme', job_description: ' ', prep_notes: '', resume: '' };
  const RAG_LINE =
    'A large prep document is linked to this profile. Retrieved excerpts appear below when relevant. ' +
    'Combine them with the summaries here — still speak naturally, never read scripts verbatim.';

  it.each([
    ['a bare profile, full', bare, 'full', ['Active interview: Acme']],
    ['a bare profile, rag', bare, 'rag', ['Active interview: Acme', RAG_LINE]],
    [
      'a whole profile, full',
      full,
      'full',
      ['Active interview: Acme', 'Role & company context:\nJD', 'Candidate background:\nCV', 'Full prep document:\nNotes'],
    ],
    [
      'a whole profile, rag',
      full,
      'rag',
      [
        'Active interview: Acme',
        RAG_LINE,
        'Role & company context:\nJD',
        'Candidate background (summary):\nCV',
        'Notes:\nNotes',
      ],
    ],
  ] as const)('builds %s', (_, profile, mode, parts) => {
    expect(buildContextProfilePrompt(profile, mode)).toBe([INTERVIEW_DELIVERY_INSTRUCTIONS, ...parts].join('\n\n'));
  });

  it('defaults to the full mode', () => {
    expect(buildContextProfilePrompt(full)).toBe(buildContextProfilePrompt(full, 'full'));
  });
});

describe('interview settings', () => {
  it('reads the cloud model of the schema seed on a fresh database, the local model once the row is recreated', async () => {
    const backend = installBackendStandIn();
    expect(await getInterviewSettings()).toEqual({
      ragEnabled: true,
      embeddingModel: OPENAI_EMBEDDING_MODEL,
      wikiSyncPath: '',
      wikiSyncEnabled: false,
    });
    backend.db.prepare('DELETE FROM interview_settings').run();
    expect(await getInterviewSettings()).toEqual({
      ragEnabled: true,
      embeddingModel: LOCAL_EMBEDDING_MODEL,
      wikiSyncPath: '',
      wikiSyncEnabled: false,
    });
    backend.db.prepare("UPDATE interview_settings SET embedding_model = '', rag_enabled = 0").run();
    expect(await getInterviewSettings()).toMatchObject({ ragEnabled: false, embeddingModel: LOCAL_EMBEDDING_MODEL });
  });

  it('keeps what a patch leaves out (absent or null) and writes every column, trimmed', async () => {
    const backend = installBackendStandIn();
    await updateInterviewSettings({
      embeddingModel: ` ${LOCAL_EMBEDDING_MODEL} `,
      wikiSyncPath: ' /w ',
      wikiSyncEnabled: true,
    });
    backend.calls.length = 0;
    expect(await updateInterviewSettings({ ragEnabled: false, wikiSyncPath: null })).toEqual({
      ragEnabled: false,
      embeddingModel: LOCAL_EMBEDDING_MODEL,
      wikiSyncPath: '/w',
      wikiSyncEnabled: true,
    });
    expect(writes(backend).map(([query]) => query)).toEqual([
      'INSERT OR IGNORE INTO interview_settings (id, rag_enabled, embedding_model) VALUES (1, 1, ?)',
      'UPDATE interview_settings SET rag_enabled = ?, embedding_model = ?, wiki_sync_path = ?, wiki_sync_enabled = ? WHERE id = 1',
      'INSERT OR IGNORE INTO interview_settings (id, rag_enabled, embedding_model) VALUES (1, 1, ?)',
    ]);
  });

  it('recreates a missing row when updating', async () => {
    const backend = installBackendStandIn();
    backend.db.prepare('DELETE FROM interview_settings').run();
    expect(await updateInterviewSettings({ wikiSyncEnabled: true })).toEqual({
      ragEnabled: true,
      embeddingModel: LOCAL_EMBEDDING_MODEL,
      wikiSyncPath: '',
      wikiSyncEnabled: true,
    });
  });
});

describe('profile and settings hooks', () => {
  it('load, change through the store and reload; a failed load shows its message', async () => {
    const backend = installBackendStandIn();
    const { id } = await createContextProfile({ name: 'A' });
    const { result } = renderHook(() => useContextProfiles());
    expect(result.current.isLoading).toBe(true);
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.activeProfile).toBeNull();
    await act(() => result.current.activateProfile(id));
    expect(result.current.activeProfile).toMatchObject({ id, name: 'A' });
    await expect(result.current.updateProfile(id, {})).rejects.toThrow('No fields to update');
    expect(result.current.error).toBeNull();

    backend.handle('plugin:sql|select', () => {
      throw 'error returned from database: (code: 1) no such table: context_profiles';
    });
    await act(() => result.current.refresh());
    expect(result.current.error).toBe('error returned from database: (code: 1) no such table: context_profiles');
    act(() => result.current.clearError());
    expect(result.current.error).toBeNull();
  });

  it('saves settings and shows the stored result', async () => {
    installBackendStandIn();
    const { result } = renderHook(() => useInterviewSettings());
    await waitFor(() => expect(result.current.settings).not.toBeNull());
    await act(() => result.current.saveSettings({ ragEnabled: false }));
    expect(result.current.settings).toMatchObject({ ragEnabled: false, embeddingModel: OPENAI_EMBEDDING_MODEL });
  });
});
