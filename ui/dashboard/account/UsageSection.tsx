import { APP_NAME } from '../../answers/prompts';
import { useManagedUsage, type ManagedUsage } from '../../answers/usage';
import { Button, Header, Skeleton } from '../../kit';
import { QuotaChip } from '../frame';

/** The plan name with every word capitalised: "pro plus" gives "Pro Plus". */
export function formatPlan(tier: unknown): string {
  if (typeof tier !== 'string') return '';
  return tier.replace(/(^|\s)(\S)/g, (_match, space: string, letter: string) => space + letter.toUpperCase());
}

const figure = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;

const dollars = (cents: unknown): string => `$${((figure(cents) ?? 0) / 100).toFixed(2)}`;

/** The four cells of the usage grid, caption and value. */
export function usageCells(usage: ManagedUsage): [string, string][] {
  const quota = figure(usage.quota_minutes);
  return [
    ['Plan', formatPlan(usage.tier)],
    ['Minutes', `${figure(usage.minutes_used) ?? 0}/${quota ?? '—'}`],
    ['This period', `${dollars(usage.current_period_spend_cents)} / ${dollars(usage.monthly_budget_cents)}`],
    ['Resets', typeof usage.reset_date === 'string' ? usage.reset_date : ''],
  ];
}

export function UsageSection() {
  const { usage, loading, error, refresh } = useManagedUsage();
  let body = null;
  if (usage !== null) {
    body = (
      <div className="account-usage__grid">
        {usageCells(usage).map(([caption, value]) => (
          <div key={caption} className="account-usage__cell">
            <div className="account-usage__caption">{caption}</div>
            <div className="account-usage__value">{value}</div>
          </div>
        ))}
      </div>
    );
  } else if (error !== null) {
    body = (
      <div className="account-usage__error" role="alert">
        <span>Could not load usage right now.</span>
        <Button variant="outline" size="sm" onClick={() => void refresh(true)}>
          Retry
        </Button>
      </div>
    );
  } else if (loading) {
    body = (
      <div className="account-usage__grid" aria-busy="true">
        {[0, 1, 2].map((i) => (
          <Skeleton key={i} className="account-usage__placeholder" />
        ))}
      </div>
    );
  }
  return (
    <section className="hv-settings-section account-section" aria-label="Plan usage">
      <Header
        isMainTitle
        title={`${APP_NAME} plan usage`}
        description="Managed AI and cloud STT are active. Models are selected server-side for your plan."
        rightSlot={<QuotaChip />}
      />
      {body}
    </section>
  );
}
