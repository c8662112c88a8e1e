/**
 * Conversations and their messages in the application database. No statement
 * group runs in a transaction (each statement commits by itself), so writes
 * that can fail halfway compensate: a failed create removes what it inserted,
 * a failed update restores the messages it had deleted.
 */
import { safeLocalStorage, STORAGE_KEYS } from '../settings/storage';
import { errorMessage, getDatabase, type Database, type SqlValue } from './database';

export type ChatRole = 'user' | 'assistant' | 'system';

export interface AttachedFileRecord {
  id?: string;
  name?: string;
  type?: string;
  base64?: string;
  size?: number;
  [key: string]: unknown;
}

export interface ChatMessage {
  id: string;
  role: ChatRole;
  content: string;
  timestamp: number;
  attachedFiles?: AttachedFileRecord[] | null;
}

export interface Conversation {
  id: string;
  title: string;
  messages: ChatMessage[];
  createdAt: number;
  updatedAt: number;
}

export interface MigrationResult {
  success: boolean;
  migratedCount: number;
  error?: string;
}

interface MessageRow {
  id: string;
  conversation_id: string;
  role: ChatRole;
  content: string;
  timestamp: number;
  attached_files: string | null;
}

interface ConversationRow {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
}

export const LEGACY_CHAT_HISTORY_KEY = STORAGE_KEYS.CHAT_HISTORY;
export const CHAT_HISTORY_MIGRATED_KEY = STORAGE_KEYS.CHAT_HISTORY_MIGRATED;

/**
 * Ids bound per statement when reading the messages of many conversations.
 * SQLite refuses statements with more variables than its limit (32,766 in
 * current builds, 999 in older ones); reading in batches lets a history of
 * any length load.
 */
export const MESSAGE_QUERY_BATCH = 500;

const ROLES: ReadonlySet<string> = new Set(['user', 'assistant', 'system']);

function isNonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

function validateConversation(c: unknown): c is Conversation {
  const r = (c ?? {}) as Record<string, unknown>;
  if (!isNonEmptyText(r.id)) {
    console.error('Invalid conversation: missing or invalid id');
    return false;
  }
  if (!isNonEmptyText(r.title)) {
    console.error('Invalid conversation: missing or invalid title');
    return false;
  }
  if (!Array.isArray(r.messages)) {
    console.error('Invalid conversation: messages is not an array');
    return false;
  }
  return true;
}

function validateMessage(m: unknown): m is ChatMessage {
  const r = (m ?? {}) as Record<string, unknown>;
  if (!isNonEmptyText(r.id)) {
    console.error('Invalid message: missing or invalid id');
    return false;
  }
  if (typeof r.role !== 'string' || !ROLES.has(r.role)) {
    console.error('Invalid message: missing or invalid role');
    return false;
  }
  if (typeof r.content !== 'string') {
    console.error('Invalid message: content must be a string');
    return false;
  }
  if (typeof r.timestamp !== 'number' || Number.isNaN(r.timestamp) || r.timestamp < 0) {
    console.error('Invalid message: invalid timestamp');
    return false;
  }
  return true;
}

function encodeAttachments(files: unknown): string | null {
  return files === undefined || files === null ? null : JSON.stringify(files);
}

export function safeJsonParse<T>(text: string | null | undefined, fallback?: T): T | undefined {
  if (text === null || text === undefined || text === '') return fallback;
  try {
    return JSON.parse(text) as T;
  } catch (error) {
    console.error('Failed to parse JSON:', error);
    return fallback;
  }
}

function toMessage(row: MessageRow): ChatMessage {
  const message: ChatMessage = { id: row.id, role: row.role, content: row.content, timestamp: row.timestamp };
  const files = safeJsonParse<AttachedFileRecord[]>(row.attached_files);
  if (files !== undefined) message.attachedFiles = files;
  return message;
}

function toConversation(row: ConversationRow, messages: ChatMessage[]): Conversation {
  return { id: row.id, title: row.title, messages, createdAt: row.created_at, updatedAt: row.updated_at };
}

const INSERT_MESSAGE =
  'INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) VALUES (?, ?, ?, ?, ?, ?)';

function insertMessage(db: Database, conversationId: string, m: ChatMessage, timestamp = m.timestamp) {
  return db.execute(INSERT_MESSAGE, [
    m.id,
    conversationId,
    m.role,
    m.content,
    timestamp,
    encodeAttachments(m.attachedFiles),
  ]);
}

const orNow = (value: unknown) => (typeof value === 'number' && value !== 0 ? value : Date.now());

export async function createConversation(conversation: Conversation): Promise<Conversation> {
  if (!validateConversation(conversation)) throw new Error('Invalid conversation data');
  const db = await getDatabase();
  let inserted = false;
  try {
    await db.execute('INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)', [
      conversation.id,
      conversation.title,
      orNow(conversation.createdAt),
      orNow(conversation.updatedAt),
    ]);
    inserted = true;
    for (const message of conversation.messages) {
      if (!validateMessage(message)) {
        console.warn('Skipping invalid message in conversation creation');
        continue;
      }
      await insertMessage(db, conversation.id, message);
    }
    return conversation;
  } catch (error) {
    console.error('Failed to create conversation:', error);
    // Only a row this call inserted is removed: a failed insert of the row
    // itself may mean a conversation with this id already exists.
    if (inserted) {
      await db.execute('DELETE FROM conversations WHERE id = ?', [conversation.id]).catch(() => undefined);
    }
    throw error;
  }
}

export async function getAllConversations(): Promise<Conversation[]> {
  const db = await getDatabase();
  try {
    const rows = await db.select<ConversationRow>(
      'SELECT id, title, created_at, updated_at FROM conversations ORDER BY updated_at DESC',
    );
    if (rows.length === 0) return [];
    const byConversation = new Map<string, ChatMessage[]>(rows.map((r) => [r.id, []]));
    for (let start = 0; start < rows.length; start += MESSAGE_QUERY_BATCH) {
      const ids = rows.slice(start, start + MESSAGE_QUERY_BATCH).map((r) => r.id);
      const messages = await db.select<MessageRow>(
        `SELECT id, conversation_id, role, content, timestamp, attached_files FROM messages
         WHERE conversation_id IN (${ids.map(() => '?').join(', ')})
         ORDER BY conversation_id, timestamp ASC`,
        ids,
      );
      for (const m of messages) byConversation.get(m.conversation_id)?.push(toMessage(m));
    }
    return rows.map((r) => toConversation(r, byConversation.get(r.id) ?? []));
  } catch (error) {
    console.error('Failed to get all conversations:', error);
    throw error;
  }
}

export async function getConversationById(id: string): Promise<Conversation | null> {
  if (!isNonEmptyText(id)) {
    console.error('Invalid conversation id');
    return null;
  }
  const db = await getDatabase();
  try {
    const [row] = await db.select<ConversationRow>(
      'SELECT id, title, created_at, updated_at FROM conversations WHERE id = ?',
      [id],
    );
    if (row === undefined) return null;
    const messages = await db.select<MessageRow>(
      'SELECT id, conversation_id, role, content, timestamp, attached_files FROM messages WHERE conversation_id = ? ORDER BY timestamp ASC',
      [id],
    );
    return toConversation(row, messages.map(toMessage));
  } catch (error) {
    console.error(`Failed to get conversation ${id}:`, error);
    return null;
  }
}

export async function updateConversation(conversation: Conversation): Promise<Conversation> {
  if (!validateConversation(conversation)) throw new Error('Invalid conversation data');
  const db = await getDatabase();
  try {
    const { rowsAffected } = await db.execute('UPDATE conversations SET title = ?, updated_at = ? WHERE id = ?', [
      conversation.title,
      conversation.updatedAt,
      conversation.id,
    ]);
    if (rowsAffected === 0) throw new Error('Conversation not found');
    const backup = await db.select<MessageRow>('SELECT * FROM messages WHERE conversation_id = ?', [conversation.id]);
    await db.execute('DELETE FROM messages WHERE conversation_id = ?', [conversation.id]);
    try {
      for (const message of conversation.messages) {
        if (!validateMessage(message)) {
          console.warn('Skipping invalid message in conversation update');
          continue;
        }
        await insertMessage(db, conversation.id, message);
      }
    } catch (error) {
      console.error('Failed to insert new messages, restoring backup:', error);
      // Rows re-inserted above keep their newer version: the backup copy of
      // such a row fails on the primary key and is skipped.
      for (const row of backup) {
        await db
          .execute(INSERT_MESSAGE, [
            row.id,
            row.conversation_id,
            row.role,
            row.content,
            row.timestamp,
            row.attached_files,
          ] as SqlValue[])
          .catch(() => undefined);
      }
      throw error;
    }
    return conversation;
  } catch (error) {
    console.error('Failed to update conversation:', error);
    throw error;
  }
}

export async function saveConversation(conversation: Conversation): Promise<Conversation> {
  if (!validateConversation(conversation)) throw new Error('Invalid conversation data');
  try {
    const existing = await getConversationById(conversation.id);
    return existing !== null ? await updateConversation(conversation) : await createConversation(conversation);
  } catch (error) {
    console.error('Failed to save conversation:', error);
    throw error;
  }
}

export async function deleteConversation(id: string): Promise<boolean> {
  if (!isNonEmptyText(id)) {
    console.error('Invalid conversation id');
    return false;
  }
  const db = await getDatabase();
  try {
    const { rowsAffected } = await db.execute('DELETE FROM conversations WHERE id = ?', [id]);
    return rowsAffected > 0;
  } catch (error) {
    console.error(`Failed to delete conversation ${id}:`, error);
    throw error;
  }
}

export async function deleteAllConversations(): Promise<void> {
  const db = await getDatabase();
  try {
    await db.execute('DELETE FROM messages');
    await db.execute('DELETE FROM conversations');
  } catch (error) {
    console.error('Failed to delete all conversations:', error);
    throw error;
  }
}

export function generateConversationTitle(text: string): string {
  return text.trim();
}

/** Moves the chat history of the oldest versions from local storage into the database, once. */
export async function migrateLocalStorageToSQLite(): Promise<MigrationResult> {
  const markDone = () => safeLocalStorage.setItem(CHAT_HISTORY_MIGRATED_KEY, 'true');
  try {
    if (safeLocalStorage.getItem(CHAT_HISTORY_MIGRATED_KEY) === 'true') return { success: true, migratedCount: 0 };
    const raw = safeLocalStorage.getItem(LEGACY_CHAT_HISTORY_KEY);
    if (raw === null || raw === '') {
      markDone();
      return { success: true, migratedCount: 0 };
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch (error) {
      console.error('Failed to parse localStorage chat history:', error);
      markDone();
      return { success: false, migratedCount: 0, error: 'Failed to parse localStorage data' };
    }
    const legacy = Array.isArray(parsed) ? (parsed as Record<string, unknown>[]) : [];
    if (legacy.length === 0) {
      markDone();
      return { success: true, migratedCount: 0 };
    }

    const db = await getDatabase();
    let migrated = 0;
    let failed = 0;
    for (const record of legacy) {
      const c = (record ?? {}) as Record<string, unknown>;
      if (!c.id || !c.title) {
        console.warn('Skipping invalid conversation:', record);
        failed += 1;
        continue;
      }
      const id = String(c.id);
      if ((await getConversationById(id)) !== null) {
        console.log(`Conversation ${id} already exists, skipping`);
        continue;
      }
      let inserted = false;
      try {
        await db.execute('INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)', [
          id,
          String(c.title),
          orNow(c.createdAt),
          orNow(c.updatedAt),
        ]);
        inserted = true;
        if (Array.isArray(c.messages)) {
          for (const m of c.messages as Record<string, unknown>[]) {
            // The role is left to the schema's check, which fails the whole
            // conversation for a role it does not know.
            if (!m?.id || !m.role || typeof m.content !== 'string') {
              console.warn(`Skipping invalid message in conversation ${id}:`, m);
              continue;
            }
            await insertMessage(db, id, m as unknown as ChatMessage, orNow(m.timestamp));
          }
        }
        migrated += 1;
      } catch (error) {
        console.error(`Failed to migrate conversation ${id}:`, error);
        failed += 1;
        if (inserted) await db.execute('DELETE FROM conversations WHERE id = ?', [id]).catch(() => undefined);
      }
    }

    markDone();
    safeLocalStorage.removeItem(LEGACY_CHAT_HISTORY_KEY);
    if (failed > 0) console.warn(`Migrated ${migrated}/${legacy.length} conversations (${failed} failed)`);
    else console.log(`Successfully migrated ${migrated} conversations`);
    const result: MigrationResult = { success: migrated > 0 || failed === 0, migratedCount: migrated };
    if (failed > 0) result.error = `${failed} conversations failed to migrate`;
    return result;
  } catch (error) {
    console.error('Migration failed:', error);
    markDone();
    return { success: false, migratedCount: 0, error: errorMessage(error) };
  }
}

/** The markdown text of one conversation, as the export writes it. */
export function conversationToMarkdown(c: Conversation): string {
  const header = [
    `# ${c.title}`,
    '',
    `**Created:** ${new Date(c.createdAt).toLocaleString()}`,
    `**Updated:** ${new Date(c.updatedAt).toLocaleString()}`,
    `**Messages:** ${c.messages.length}`,
    '',
    '---',
    '',
    '',
  ].join('\n');
  return header + c.messages.map((m) => `## ${m.role.toUpperCase()}: ${m.content}`).join('\n\n');
}

export function exportFileName(title: string): string {
  return `${title
    .replace(/[^a-zA-Z0-9]/g, '_')
    .toLowerCase()
    .slice(0, 16)}.md`;
}
