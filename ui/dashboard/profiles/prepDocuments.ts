/**
 * What the profiles page needs of prep-document parsing: the parse behind the
 * import preview and the import behind "Load for interview".
 */
import type { ContextProfile, ContextStrategy, ProfilePromptMode } from '../../stores/profiles';

/** A prep document sorted into the profile's fields, with what the AI parse found. */
export interface ParsedPrepDocument {
  name: string;
  job_description: string;
  prep_notes: string;
  resume: string;
  /** Length of the normalised text. */
  totalChars: number;
  recommendedStrategy: ProfilePromptMode;
  company: string;
  role: string;
  interviewer: string;
  interview_brief: string;
  parsedWith: 'llm' | 'heuristic';
}

export interface PrepParseArgs {
  content: string;
  fileName?: string;
  useLlm?: boolean;
}

export interface PrepImportArgs {
  content: string;
  fileName?: string;
  useLlmParse?: boolean;
  contextStrategy?: ContextStrategy;
}

export interface PrepDocuments {
  /** Never fails: a failed AI parse gives the heading-based result. */
  parsePrepDocument(args: PrepParseArgs): Promise<ParsedPrepDocument>;
  /** Stores the document as an interview profile and activates it; resolves with the active profile. */
  importPrepMarkdownProfile(args: PrepImportArgs): Promise<ContextProfile>;
}

/**
 * The program's prep-document parser and import. None yet: while this is
 * null the page's drop zone stays disabled and the manual form is the only
 * way to make a profile.
 */
export const PREP_DOCUMENTS: PrepDocuments | null = null;
