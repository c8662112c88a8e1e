import {
  AudioLines,
  BookOpen,
  Briefcase,
  CircleAlert,
  CircleCheck,
  Code,
  Mic,
  Sparkles,
  WandSparkles,
  type LucideIcon,
} from 'lucide-react';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle, Skeleton } from '../../kit';
import { APP_NAME, APP_TAGLINE } from '../../kit/brand';
import {
  checkAllRequiredPermissions,
  interviewPermissionsReady,
  InterviewPermissionChecklist,
  type PermissionRecord,
} from '../../permissions';
import type { ProviderSelection } from '../../settings/providers';
import { getPlatform, type Platform } from '../../settings/platform';
import {
  getActiveContextProfile,
  getInterviewSettings,
  type ContextProfile,
  type InterviewSettings,
} from '../../stores/profiles';
import { getAllWikiDocuments, type WikiDocument } from '../../stores/wiki';
import { DashboardUsageStats } from '../frame/DashboardUsageStats';
import { QuotaChip } from '../frame/QuotaChip';
import { StealthStatusCard } from '../frame/StealthStatusCard';
import { buildChecklist, isSttEngineReady, showsPermissionCard, type ChecklistItem } from './checklist';
import './home.css';

export interface InterviewHomeProps {
  /** The speech engine chosen in the application settings. */
  selectedSttProvider: ProviderSelection | null | undefined;
  stealthModeEnabled: boolean;
  setStealthModeEnabled: (enabled: boolean) => unknown;
}

interface Loaded {
  profile: ContextProfile | null;
  documents: WikiDocument[];
  settings: InterviewSettings | null;
  permissions: PermissionRecord;
}

const NO_PERMISSIONS: PermissionRecord = { screen_capture: false, system_audio: false, microphone: false };
const INITIAL: Loaded = { profile: null, documents: [], settings: null, permissions: NO_PERMISSIONS };

const PERMISSIONS_CARD_ID = 'interview-permissions';

/**
 * Reads what the page shows. The three reads run together; the permission
 * check follows once they are in. A failure keeps whatever was stored before.
 */
async function loadHome(platform: Platform, previous: Loaded, store: (next: Loaded) => void): Promise<void> {
  try {
    const [profile, documents, settings] = await Promise.all([
      getActiveContextProfile(),
      getAllWikiDocuments(),
      getInterviewSettings(),
    ]);
    const withData = { ...previous, profile, documents, settings };
    store(withData);
    store({ ...withData, permissions: await checkAllRequiredPermissions(platform) });
  } catch (error) {
    console.error('Failed to load dashboard:', error);
  }
}

function LoadingBody() {
  return (
    <div className="home-loading" aria-busy="true">
      <div className="home-chip-row">
        <Skeleton className="home-loading__pill" />
      </div>
      <Skeleton className="home-loading__bar" />
      <div className="home-grid">
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} className="home-loading__card" />
        ))}
      </div>
      <Skeleton className="home-loading__block" />
    </div>
  );
}

function LinkCard({
  icon: Icon,
  title,
  description,
  onOpen,
}: {
  icon: LucideIcon;
  title: string;
  description: ReactNode;
  onOpen: () => void;
}) {
  return (
    <button type="button" className="home-link-card" onClick={onOpen}>
      <Icon className="home-link-card__icon" aria-hidden="true" />
      <span className="home-link-card__title">{title}</span>
      <span className="home-link-card__description">{description}</span>
    </button>
  );
}

function ChecklistRow({ item, onOpen }: { item: ChecklistItem; onOpen: () => void }) {
  const Icon = item.ready ? CircleCheck : CircleAlert;
  return (
    <button
      type="button"
      className="home-checklist__item"
      data-ready={item.ready ? 'true' : 'false'}
      data-item={item.id}
      onClick={onOpen}
    >
      <Icon className={item.ready ? 'home-checklist__ok' : 'home-checklist__todo'} aria-hidden="true" />
      <span className="home-checklist__text">
        <span className="home-checklist__label">{item.label}</span>
        <span className="home-checklist__hint">{item.hint}</span>
      </span>
    </button>
  );
}

const TIPS: readonly [LucideIcon, string][] = [
  [AudioLines, 'Start capture in the overlay to transcribe the interviewer and stream answers.'],
  [Mic, 'Optional: remember what you say between questions (needs cloud STT for mic).'],
  [Sparkles, 'Attach a screenshot before a coding or MCQ question so the model sees the screen.'],
];

/** Whether everything an interview needs is in place, with the way to each place that sets it up. */
export function InterviewHome({ selectedSttProvider, stealthModeEnabled, setStealthModeEnabled }: InterviewHomeProps) {
  const navigate = useNavigate();
  const platform = getPlatform();
  const [loaded, setLoaded] = useState<Loaded>(INITIAL);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    void loadHome(platform, INITIAL, (next) => live && setLoaded(next)).finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [platform]);

  const refresh = useCallback(() => {
    setLoading(true);
    void loadHome(platform, loaded, setLoaded).finally(() => setLoading(false));
  }, [platform, loaded]);

  if (loading) return <LoadingBody />;

  const { profile, documents, settings, permissions } = loaded;
  const engineId = (selectedSttProvider?.provider ?? '').trim();
  const engineReady = isSttEngineReady(engineId);
  const permissionCard = showsPermissionCard(platform);
  const checklist = buildChecklist({
    platform,
    engineId,
    profileName: profile === null ? null : profile.name,
    wikiDocumentCount: documents.length,
    permissionsReady: interviewPermissionsReady(platform, permissions),
  });
  const readyCount = checklist.filter((item) => item.ready).length;

  const openItem = (item: ChecklistItem) => {
    if (item.target !== null) {
      void navigate(item.target);
      return;
    }
    document.getElementById(PERMISSIONS_CARD_ID)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  };

  return (
    <div className="dashboard-stack">
      <div className="home-chip-row">
        <QuotaChip />
      </div>
      <StealthStatusCard stealthModeEnabled={stealthModeEnabled} setStealthModeEnabled={setStealthModeEnabled} />
      {permissionCard && (
        <Card id={PERMISSIONS_CARD_ID}>
          <CardHeader>
            <CardTitle>Before you go live</CardTitle>
            <CardDescription>
              Complete this checklist first, then open the interview overlay. Microphone is optional unless you use Include
              my mic.
            </CardDescription>
          </CardHeader>
          <CardContent>
            <InterviewPermissionChecklist />
          </CardContent>
        </Card>
      )}
      <Card className="home-welcome">
        <CardHeader>
          <p className="home-welcome__brand">
            <Sparkles aria-hidden="true" />
            {APP_NAME}
          </p>
          <CardTitle className="home-welcome__title">Ready for your next interview</CardTitle>
          <CardDescription>{APP_TAGLINE}</CardDescription>
        </CardHeader>
        <CardContent>
          <Button variant="outline" size="sm" disabled={loading} onClick={refresh}>
            Refresh status
          </Button>
        </CardContent>
      </Card>
      <DashboardUsageStats />
      <div className="home-grid">
        <LinkCard
          icon={Briefcase}
          title="Interview prep agent"
          description={profile?.name || 'No active profile'}
          onOpen={() => void navigate('/dashboard/interview-prep')}
        />
        <LinkCard
          icon={BookOpen}
          title="Wiki & RAG"
          description={
            documents.length > 0
              ? `${documents.length} docs · RAG ${settings?.ragEnabled ? 'on' : 'off'}`
              : 'Import markdown for retrieval'
          }
          onOpen={() => void navigate('/wiki')}
        />
        <LinkCard
          icon={Code}
          title="Account"
          description={`STT: ${engineReady ? engineId : 'not configured'}`}
          onOpen={() => void navigate('/account')}
        />
        <LinkCard
          icon={WandSparkles}
          title="System prompt"
          description="Tune how answers are delivered in the overlay"
          onOpen={() => void navigate('/system-prompts')}
        />
      </div>
      <Card>
        <CardHeader>
          <CardTitle>
            Setup checklist ({readyCount}/{checklist.length})
          </CardTitle>
          <CardDescription>Complete these before you go live. Wiki is optional but improves answers.</CardDescription>
        </CardHeader>
        <CardContent className="home-checklist">
          {checklist.map((item) => (
            <ChecklistRow key={item.id} item={item} onOpen={() => openItem(item)} />
          ))}
        </CardContent>
      </Card>
      <Card>
        <CardHeader>
          <CardTitle>During the interview</CardTitle>
        </CardHeader>
        <CardContent className="dashboard-columns">
          {TIPS.map(([Icon, text]) => (
            <p key={text} className="home-tips__tip">
              <Icon aria-hidden="true" />
              <span>{text}</span>
            </p>
          ))}
        </CardContent>
      </Card>
    </div>
  );
}
