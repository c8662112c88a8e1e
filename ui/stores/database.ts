/**
 * The window's handle on the application database. The back end creates and
 * migrates the schema; every query of the app is run from here through the
 * shell's SQL facility, one statement per call, each committing by itself.
 */
import { sqlExecute, sqlLoad, sqlSelect } from '../bridge';

export const DB_NAME = 'sqlite:halvore.db';

export type SqlValue = string | number | boolean | null;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface Database {
  readonly name: string;
  execute(query: string, values?: readonly SqlValue[]): Promise<ExecuteResult>;
  select<T = Record<string, unknown>>(query: string, values?: readonly SqlValue[]): Promise<T[]>;
}

export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function handleFor(name: string): Database {
  return Object.freeze({
    name,
    async execute(query: string, values: readonly SqlValue[] = []): Promise<ExecuteResult> {
      const [rowsAffected, lastInsertId] = await sqlExecute({ db: name, query, values: [...values] });
      return { lastInsertId, rowsAffected };
    },
    async select<T>(query: string, values: readonly SqlValue[] = []): Promise<T[]> {
      return sqlSelect<T>({ db: name, query, values: [...values] });
    },
  });
}

let handle: Database | null = null;

/**
 * The handle of this window, loaded on first use. A failed load keeps
 * nothing, so the next call tries again.
 */
export async function getDatabase(): Promise<Database> {
  if (handle !== null) return handle;
  let name: string;
  try {
    name = await sqlLoad({ db: DB_NAME });
  } catch (error) {
    throw new Error(`Failed to initialize database: ${errorMessage(error)}`, { cause: error });
  }
  handle ??= handleFor(name);
  return handle;
}

/** Forgets the handle, so a test starts as a freshly loaded page. */
export function resetDatabaseForTests(): void {
  handle = null;
}
