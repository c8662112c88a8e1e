/// <reference types="node" />
/**
 * The SQL facility of the back end on a real SQLite (better-sqlite3), run
 * over the very migration files the program compiles in, with foreign keys
 * enforced as on every connection of the program. Result shapes and error
 * texts follow the program's SQL plugin.
 */
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import Database from 'better-sqlite3';

export type SqliteDatabase = Database.Database;

// A path, not a URL: the test DOM replaces the global URL with its own class.
const MIGRATIONS_DIR = join(dirname(fileURLToPath(import.meta.url)), '../../src/db/migrations/');

/** The migration texts, sorted by file name as the program applies them. */
export function migrationTexts(): string[] {
  return readdirSync(MIGRATIONS_DIR)
    .filter((name) => name.endsWith('.sql'))
    .sort()
    .map((name) => readFileSync(MIGRATIONS_DIR + name, 'utf8'));
}

/** A fresh in-memory database with the whole schema. */
export function openTestDatabase(): SqliteDatabase {
  const db = new Database(':memory:');
  db.pragma('foreign_keys = ON');
  for (const text of migrationTexts()) db.exec(text);
  return db;
}

// Extended result codes by the names better-sqlite3 reports, so failures read
// as the program's "(code: N)" texts.
const RESULT_CODES: Record<string, number> = {
  SQLITE_ERROR: 1,
  SQLITE_BUSY: 5,
  SQLITE_LOCKED: 6,
  SQLITE_READONLY: 8,
  SQLITE_TOOBIG: 18,
  SQLITE_CONSTRAINT: 19,
  SQLITE_MISMATCH: 20,
  SQLITE_RANGE: 25,
  SQLITE_CONSTRAINT_CHECK: 275,
  SQLITE_CONSTRAINT_FOREIGNKEY: 787,
  SQLITE_CONSTRAINT_NOTNULL: 1299,
  SQLITE_CONSTRAINT_PRIMARYKEY: 1555,
  SQLITE_CONSTRAINT_TRIGGER: 1811,
  SQLITE_CONSTRAINT_UNIQUE: 2067,
};

function databaseError(error: unknown): string {
  if (error instanceof Database.SqliteError) {
    return `error returned from database: (code: ${RESULT_CODES[error.code] ?? 1}) ${error.message}`;
  }
  throw error;
}

function valueCountError(values: unknown[]): string {
  const n = values.length;
  return `the query has placeholders for more or fewer values than the ${n} ${n === 1 ? 'value' : 'values'} given`;
}

// JSON integers bind as INTEGER in the program; better-sqlite3 would bind every
// JS number as REAL, which changes typeof() and comparisons.
function bindable(value: unknown): unknown {
  if (value === null || value === undefined) return null;
  if (typeof value === 'boolean') return value ? 1n : 0n;
  if (typeof value === 'number') return Number.isSafeInteger(value) ? BigInt(value) : value;
  if (typeof value === 'string') return value;
  return JSON.stringify(value);
}

const DB_URL = /^sqlite:(?!\.{1,2}$)[^/\0]+$/;

export class SqlFacility {
  private readonly loaded = new Set<string>();

  constructor(readonly db: SqliteDatabase) {}

  load(url: string): string {
    if (!DB_URL.test(url)) {
      throw `invalid database URL \`${url}\`: expected "sqlite:" followed by a file name without a directory`;
    }
    this.loaded.add(url);
    return url;
  }

  /** [rows affected, last insert id], as the program answers. */
  execute(url: string, query: string, values: unknown[] = []): [number, number] {
    this.check(url);
    return this.run(query, values, (st, bound) => {
      if (st.reader) {
        st.all(...bound);
        return [0, this.lastInsertId()];
      }
      const r = st.run(...bound);
      return [r.changes, Number(r.lastInsertRowid)];
    });
  }

  select(url: string, query: string, values: unknown[] = []): Record<string, unknown>[] {
    this.check(url);
    return this.run(query, values, (st, bound) => {
      if (!st.reader) {
        st.run(...bound);
        return [];
      }
      return st.all(...bound) as Record<string, unknown>[];
    });
  }

  close(url?: string | null): boolean {
    if (url === undefined || url === null) {
      this.loaded.clear();
      return true;
    }
    if (!this.loaded.delete(url)) throw `database ${url} not loaded`;
    return true;
  }

  private check(url: string): void {
    if (!this.loaded.has(url)) throw `database ${url} not loaded`;
  }

  private lastInsertId(): number {
    return Number((this.db.prepare('SELECT last_insert_rowid() AS id').get() as { id: number }).id);
  }

  private run<T>(query: string, values: unknown, body: (st: Database.Statement, bound: unknown[]) => T): T {
    const list = values === null || values === undefined ? [] : values;
    if (!Array.isArray(list)) throw `values must be an array, not ${typeof list}`;
    let st: Database.Statement;
    try {
      st = this.db.prepare(query);
    } catch (error) {
      throw databaseError(error);
    }
    try {
      return body(st, list.map(bindable));
    } catch (error) {
      if (error instanceof RangeError && /parameter/.test(error.message)) throw valueCountError(list);
      throw databaseError(error);
    }
  }
}
