/**
 * What the profiles page needs of prep-document parsing: the parse behind the
 * import preview and the import behind "Load for interview". The page takes
 * them as a property so that its tests can give their own.
 */
import type { ContextProfile } from '../../stores/profiles';
import { importPrepMarkdownProfile, type PrepImportArgs } from '../../prep/importProfile';
import { parsePrepDocument, type ParsedPrepDocument, type PrepParseArgs } from '../../prep/parse';

export type { ParsedPrepDocument, PrepImportArgs, PrepParseArgs };

export interface PrepDocuments {
  /** Never fails: a failed AI parse gives the heading-based result. */
  parsePrepDocument(args: PrepParseArgs): Promise<ParsedPrepDocument>;
  /** Stores the document as an interview profile and activates it; resolves with the active profile. */
  importPrepMarkdownProfile(args: PrepImportArgs): Promise<ContextProfile>;
}

/** The program's prep-document parser and import. */
export const PREP_DOCUMENTS: PrepDocuments | null = { parsePrepDocument, importPrepMarkdownProfile };
