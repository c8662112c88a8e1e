import { act, renderHook, waitFor } from '@testing-library/react';
import type { MouseEvent } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import { fakeShellDownloads } from '../testing/downloads';
import {
  conversationToMarkdown,
  createConversation,
  deleteAllConversations,
  deleteConversation,
  exportFileName,
  generateConversationTitle,
  getAllConversations,
  getConversationById,
  migrateLocalStorageToSQLite,
  saveConversation,
  updateConversation,
  type ChatMessage,
  type Conversation,
} from './conversations';
import { useHistory } from './hooks';
import { createExchangeMessages, generateConversationId, generateMessageId, generateRequestId } from './identifiers';

afterEach(() => {
  vi.restoreAllMocks();
});

function quiet() {
  for (const level of ['error', 'warn', 'log'] as const) vi.spyOn(console, level).mockImplementation(() => {});
}

const msg = (id: string, timestamp: number, role: ChatMessage['role'] = 'user', content = id): ChatMessage => ({
  id,
  role,
  content,
  timestamp,
});

const conv = (id: string, messages: ChatMessage[], extra: Partial<Conversation> = {}): Conversation => ({
  id,
  title: `Title ${id}`,
  messages,
  createdAt: 1000,
  updatedAt: 1000,
  ...extra,
});

const count = (b: BackendStandIn, table: string) =>
  (b.db.prepare(`SELECT count(*) AS n FROM ${table}`).get() as { n: number }).n;

describe('identifiers', () => {
  it('builds conversation, message and request ids', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000);
    expect(generateConversationId()).toMatch(/^conv_1700000000000_[0-9a-z]{0,9}$/);
    expect(generateConversationId('sysaudio')).toMatch(/^sysaudio_conv_1700000000000_[0-9a-z]{0,9}$/);
    expect(generateMessageId('user', 5)).toBe('msg_5_user');
    expect(generateRequestId()).toMatch(/^req_1700000000000_[0-9a-z]{0,9}$/);
    expect(createExchangeMessages('Q', 'A', 10)).toEqual([
      { id: 'msg_10_user', role: 'user', content: 'Q', timestamp: 10 },
      { id: 'msg_11_assistant', role: 'assistant', content: 'A', timestamp: 11 },
    ]);
  });
});

describe('conversation store', () => {
  it('saves, reads back in order with attachments, and follows the last message', async () => {
    installBackendStandIn();
    const files = [{ id: 'f', name: 'a.png', type: 'image/png', base64: 'AA', size: 1 }];
    await saveConversation(conv('c1', [msg('m1', 5000), { ...msg('m2', 6000, 'assistant'), attachedFiles: files }]));
    await saveConversation(conv('c2', [msg('m3', 7000), msg('m4', 8000, 'assistant', '')], { attachedFiles: [] } as never));
    await saveConversation(conv('c1', [msg('m1', 5000), msg('m2', 6000, 'assistant'), msg('m5', 9000)]));

    const all = await getAllConversations();
    expect(all.map((c) => [c.id, c.updatedAt])).toEqual([
      ['c1', 9000],
      ['c2', 8000],
    ]);
    expect(all[0]?.messages.map((m) => m.id)).toEqual(['m1', 'm2', 'm5']);
    const c2 = await getConversationById('c2');
    expect(c2?.messages[1]).toEqual({ id: 'm4', role: 'assistant', content: '', timestamp: 8000 });
    await saveConversation(
      conv('c3', [
        { ...msg('m6', 1), attachedFiles: files },
        { ...msg('m7', 2), attachedFiles: [] },
      ]),
    );
    const c3 = await getConversationById('c3');
    expect(c3?.messages.map((m) => m.attachedFiles)).toEqual([files, []]);
  });

  it('reads a history longer than one statement may bind', async () => {
    const backend = installBackendStandIn();
    const insert = backend.db.prepare('INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)');
    const insertMessage = backend.db.prepare(
      "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, 'user', 'q', ?)",
    );
    backend.db.transaction(() => {
      for (let i = 0; i < 1200; i++) {
        insert.run(`c${i}`, 't', i, i);
        insertMessage.run(`m${i}`, `c${i}`, i);
      }
    })();
    const all = await getAllConversations();
    expect(all).toHaveLength(1200);
    expect(all.every((c) => c.messages.length === 1 && c.messages[0]?.id === `m${c.id.slice(1)}`)).toBe(true);
    expect(all[0]?.id).toBe('c1199');
  });

  it('keeps the given updated_at when an update writes no message', async () => {
    const backend = installBackendStandIn();
    await createConversation(conv('c1', [msg('m1', 5000)]));
    await updateConversation(conv('c1', [], { updatedAt: 4242, title: 'Renamed' }));
    expect(count(backend, 'messages')).toBe(0);
    expect(await getConversationById('c1')).toMatchObject({ title: 'Renamed', updatedAt: 4242, messages: [] });
  });

  it('fills zero times with the current time on create', async () => {
    installBackendStandIn();
    vi.spyOn(Date, 'now').mockReturnValue(123456);
    await createConversation(conv('c1', [], { createdAt: 0, updatedAt: 0 }));
    expect(await getConversationById('c1')).toMatchObject({ createdAt: 123456, updatedAt: 123456 });
  });

  it('refuses an update of an unknown id and writes nothing', async () => {
    quiet();
    const backend = installBackendStandIn();
    await expect(updateConversation(conv('nope', [msg('m1', 1)]))).rejects.toThrow('Conversation not found');
    expect(count(backend, 'messages')).toBe(0);
  });

  it.each([
    ['a role outside the three', { ...msg('bad', 1), role: 'tool' }],
    ['a negative timestamp', msg('bad', -1)],
    ['no id', msg('', 1)],
    ['content that is not text', { ...msg('bad', 1), content: 5 }],
  ])('skips a message with %s and saves the rest', async (_, bad) => {
    quiet();
    installBackendStandIn();
    await saveConversation(conv('c1', [msg('m1', 1), bad as ChatMessage, msg('m2', 2)]));
    expect((await getConversationById('c1'))?.messages.map((m) => m.id)).toEqual(['m1', 'm2']);
  });

  it.each([
    ['a blank title', { title: '' }],
    ['no id', { id: '' }],
    ['messages that are not a list', { messages: null }],
  ])('refuses a conversation with %s before any statement', async (_, change) => {
    quiet();
    const backend = installBackendStandIn();
    const bad = { ...conv('c1', []), ...change } as Conversation;
    for (const op of [createConversation, updateConversation, saveConversation]) {
      await expect(op(bad)).rejects.toThrow('Invalid conversation data');
    }
    expect(backend.callsOf('plugin:sql|execute')).toEqual([]);
  });

  it('makes the title from the trimmed first question; a blank one fails the save', async () => {
    quiet();
    installBackendStandIn();
    expect(generateConversationTitle('  What is a heap?  ')).toBe('What is a heap?');
    await expect(saveConversation(conv('c1', [], { title: generateConversationTitle('   ') }))).rejects.toThrow(
      'Invalid conversation data',
    );
  });

  it('leaves nothing of a create whose second message fails', async () => {
    quiet();
    const backend = installBackendStandIn();
    await createConversation(conv('other', [msg('taken', 1)]));
    await expect(createConversation(conv('c1', [msg('m1', 1), msg('taken', 2)]))).rejects.toMatch(
      /^error returned from database: \(code: 1555\) UNIQUE constraint failed: messages\.id$/,
    );
    expect(backend.db.prepare("SELECT * FROM conversations WHERE id = 'c1'").all()).toEqual([]);
    expect(backend.db.prepare("SELECT id FROM messages WHERE id = 'm1'").all()).toEqual([]);
  });

  it('never removes an existing conversation when a create with its id fails', async () => {
    quiet();
    installBackendStandIn();
    await createConversation(conv('c1', [msg('m1', 1)]));
    await expect(createConversation(conv('c1', []))).rejects.toMatch(/UNIQUE constraint failed: conversations\.id/);
    expect((await getConversationById('c1'))?.messages).toHaveLength(1);
  });

  it('restores the earlier messages when an update fails halfway', async () => {
    quiet();
    const backend = installBackendStandIn();
    await createConversation(conv('other', [msg('taken', 1)]));
    await createConversation(conv('c1', [msg('m1', 1), msg('m2', 2)]));
    const failing = conv('c1', [msg('m1', 1, 'user', 'm1 rewritten'), msg('m3', 3), msg('taken', 4)], {
      title: 'New title',
    });
    await expect(updateConversation(failing)).rejects.toMatch(/UNIQUE constraint failed/);
    const after = await getConversationById('c1');
    expect(after?.title).toBe('New title');
    expect(after?.messages.map((m) => [m.id, m.content])).toEqual([
      ['m1', 'm1 rewritten'],
      ['m2', 'm2'],
      ['m3', 'm3'],
    ]);
    expect(count(backend, 'messages')).toBe(4);
  });

  it('deletes one with its messages, and all', async () => {
    quiet();
    const backend = installBackendStandIn();
    await createConversation(conv('c1', [msg('m1', 1)]));
    await createConversation(conv('c2', [msg('m2', 1)]));
    expect(await deleteConversation('c1')).toBe(true);
    expect(await deleteConversation('c1')).toBe(false);
    expect(await deleteConversation('')).toBe(false);
    expect(count(backend, 'messages')).toBe(1);
    await deleteAllConversations();
    expect([count(backend, 'messages'), count(backend, 'conversations')]).toEqual([0, 0]);
  });

  it('answers null for a failed read and raises only a failed database load', async () => {
    quiet();
    const backend = installBackendStandIn();
    backend.handle('plugin:sql|select', () => {
      throw 'disk I/O error';
    });
    expect(await getConversationById('c1')).toBeNull();
    expect(await getConversationById('')).toBeNull();
    await expect(getAllConversations()).rejects.toBe('disk I/O error');
  });
});

describe('legacy chat history', () => {
  const legacy = (records: unknown) => localStorage.setItem('chat_history', JSON.stringify(records));

  it('moves valid records, counts the untitled one as failed, and clears the old key', async () => {
    quiet();
    installBackendStandIn();
    legacy([
      {
        id: 'a',
        title: 'A',
        messages: [{ id: 'a1', role: 'user', content: 'q', timestamp: 0 }],
        createdAt: 5,
        updatedAt: 6,
      },
      { id: 'b', title: 'B', messages: [] },
      { id: 'c', messages: [] },
    ]);
    expect(await migrateLocalStorageToSQLite()).toEqual({
      success: true,
      migratedCount: 2,
      error: '1 conversations failed to migrate',
    });
    expect(localStorage.getItem('chat_history')).toBeNull();
    expect(localStorage.getItem('chat_history_migrated_to_sqlite')).toBe('true');
    expect((await getAllConversations()).map((c) => c.id).sort()).toEqual(['a', 'b']);
    expect(await migrateLocalStorageToSQLite()).toEqual({ success: true, migratedCount: 0 });
  });

  it('skips an id that already exists without counting it, and undoes a failed record', async () => {
    quiet();
    installBackendStandIn();
    await createConversation(conv('a', [msg('kept', 1)]));
    legacy([
      { id: 'a', title: 'Old A', messages: [] },
      { id: 'b', title: 'B', messages: [{ id: 'b1', role: 'robot', content: 'x', timestamp: 1 }] },
    ]);
    expect(await migrateLocalStorageToSQLite()).toEqual({
      success: false,
      migratedCount: 0,
      error: '1 conversations failed to migrate',
    });
    expect((await getAllConversations()).map((c) => [c.id, c.title])).toEqual([['a', 'Title a']]);
  });

  it('keeps unreadable history and reports it', async () => {
    quiet();
    installBackendStandIn();
    localStorage.setItem('chat_history', '{not json');
    expect(await migrateLocalStorageToSQLite()).toEqual({
      success: false,
      migratedCount: 0,
      error: 'Failed to parse localStorage data',
    });
    expect(localStorage.getItem('chat_history')).toBe('{not json');
    expect(localStorage.getItem('chat_history_migrated_to_sqlite')).toBe('true');
  });
});

describe('export and the history hook', () => {
  it('names and writes the markdown export', () => {
    expect(exportFileName('Q&A: Design round #2')).toBe('q_a__design_roun.md');
    const text = conversationToMarkdown(conv('c', [msg('m1', 1, 'user', 'Hi'), msg('m2', 2, 'assistant', 'Hello')]));
    const date = new Date(1000).toLocaleString();
    expect(text).toBe(
      `# Title c\n\n**Created:** ${date}\n**Updated:** ${date}\n**Messages:** 2\n\n---\n\n## USER: Hi\n\n## ASSISTANT: Hello`,
    );
  });

  it('loads, deletes with an in-page event, and hands a conversation to the overlay', async () => {
    installBackendStandIn();
    await createConversation(conv('c1', [msg('m1', 1)]));
    const deleted: unknown[] = [];
    const onDeleted = (e: Event) => deleted.push((e as CustomEvent).detail);
    window.addEventListener('conversationDeleted', onDeleted);
    const { result } = renderHook(() => useHistory());
    expect(result.current.isLoading).toBe(true);
    await waitFor(() => expect(result.current.conversations).toHaveLength(1));
    expect(result.current.isLoading).toBe(false);

    act(() => result.current.handleDeleteConfirm('c1'));
    await act(() => result.current.confirmDelete());
    expect(result.current.conversations).toEqual([]);
    expect(result.current.deleteConfirm).toBeNull();
    expect(deleted).toEqual(['c1']);
    window.removeEventListener('conversationDeleted', onDeleted);

    vi.spyOn(Date, 'now').mockReturnValue(777);
    act(() => result.current.handleAttachToOverlay('c1'));
    expect(localStorage.getItem('halvore-conversation-selected')).toBe('{"id":"c1","timestamp":777}');
    expect(result.current.isAttached).toBe(true);
  });

  it('shows an unreadable list as empty and stops loading, on mount and on refresh', async () => {
    quiet();
    const backend = installBackendStandIn();
    backend.handle('plugin:sql|select', () => {
      throw 'database is locked';
    });
    const { result } = renderHook(() => useHistory());
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.conversations).toEqual([]);
    await act(() => result.current.refreshConversations());
    expect(result.current.isLoading).toBe(false);
    const failures = vi.mocked(console.error).mock.calls.filter(([text]) => text === 'Failed to load conversations:');
    expect(failures).toHaveLength(2);
  });

  it('flags the download only once the file is saved, and reports a failed one', async () => {
    quiet();
    const backend = installBackendStandIn();
    const downloads = fakeShellDownloads(backend);
    const { result } = renderHook(() => useHistory());
    const stopPropagation = vi.fn();
    const click = { stopPropagation } as unknown as MouseEvent;

    await act(() => result.current.handleDownload(conv('c', []), click));
    expect(stopPropagation).toHaveBeenCalled();
    expect(downloads.offered.map((d) => d.name)).toEqual(['title_c.md']);
    expect(result.current.isDownloaded).toBe(true);
    expect(result.current.downloadError).toBeNull();
    await waitFor(() => expect(result.current.isDownloaded).toBe(false), { timeout: 2000 });

    downloads.answer = { fail: 'Could not save title_c.md: Permission denied' };
    await act(() => result.current.handleDownload(conv('c', []), click));
    expect(result.current.isDownloaded).toBe(false);
    expect(result.current.downloadError).toBe('Could not save title_c.md: Permission denied');
    expect(console.error).toHaveBeenCalledWith(
      'Failed to download conversation:',
      'Could not save title_c.md: Permission denied',
    );

    // No conversation: nothing is offered.
    await act(() => result.current.handleDownload(null, click));
    expect(downloads.offered).toHaveLength(2);
  });
});
