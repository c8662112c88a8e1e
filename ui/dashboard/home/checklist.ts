import type { Platform } from '../../settings/platform';

/** The speech engines an interview can run on. */
export const READY_STT_ENGINES: readonly string[] = Object.freeze([
  'auto',
  'macos-speech',
  'windows-speech',
  'halvore-cloud',
  'halvore-cloud-turbo',
]);

const STT_HINTS: Readonly<Record<string, string>> = Object.freeze({
  auto: 'Automatic — on-device when supported',
  'macos-speech': 'On-device speech for interviewer audio',
  'windows-speech': 'On-device speech for interviewer audio',
  'halvore-cloud-turbo': 'Durar Izeri STT (Groq only)',
  'halvore-cloud': 'Halvore Cloud transcription',
});

export type ChecklistId = 'ai' | 'stt' | 'prep' | 'permissions' | 'wiki';

export interface ChecklistItem {
  id: ChecklistId;
  label: string;
  ready: boolean;
  hint: string;
  /** Where a click goes; the permissions item scrolls to its card instead. */
  target: string | null;
}

export interface HomeFacts {
  platform: Platform;
  engineId: string;
  profileName: string | null;
  wikiDocumentCount: number;
  permissionsReady: boolean;
}

export function isSttEngineReady(engineId: string): boolean {
  return READY_STT_ENGINES.includes(engineId);
}

/** Whether the permission card is shown: only where the platform asks for permissions. */
export function showsPermissionCard(platform: Platform): boolean {
  return platform === 'macos' || platform === 'windows';
}

function documentCount(n: number): string {
  return `${n} document${n === 1 ? '' : 's'} indexed`;
}

/** The five things an interview needs, in the order the page lists them. */
export function buildChecklist(facts: HomeFacts): ChecklistItem[] {
  const sttReady = isSttEngineReady(facts.engineId);
  const profileReady = facts.profileName !== null;
  const wikiReady = facts.wikiDocumentCount > 0;
  return [
    { id: 'ai', label: 'AI provider', ready: true, hint: 'Managed AI active', target: '/account' },
    {
      id: 'stt',
      label: 'Speech-to-text',
      ready: sttReady,
      hint: sttReady ? STT_HINTS[facts.engineId]! : 'Choose a transcription engine in Account',
      target: '/account',
    },
    {
      id: 'prep',
      label: 'Active prep profile',
      ready: profileReady,
      hint: profileReady ? facts.profileName || 'Profile ready' : 'Import or activate an interview prep profile',
      target: '/context-profiles',
    },
    {
      id: 'permissions',
      label: facts.platform === 'macos' ? 'macOS permissions' : 'System permissions',
      ready: !showsPermissionCard(facts.platform) || facts.permissionsReady,
      hint: facts.permissionsReady
        ? 'Screen & system audio ready for live interview'
        : 'Grant screen and system audio access below',
      target: null,
    },
    {
      id: 'wiki',
      label: 'Interview wiki',
      ready: wikiReady,
      hint: wikiReady ? documentCount(facts.wikiDocumentCount) : 'Optional — import notes for RAG during interviews',
      target: '/wiki',
    },
  ];
}
