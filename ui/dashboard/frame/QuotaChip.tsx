import { useManagedUsage, type ManagedUsage } from '../../answers/usage';
import { cn } from '../../kit';
import { formatDollars, formatTier } from './format';
import './frame.css';

/** The share of the plan used at which the chip turns red. */
export const QUOTA_WARNING_RATIO = 0.8;

const SEPARATOR = ' \u00b7 ';

const amount = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

interface QuotaChipView {
  text: string;
  tooltip: string;
  warn: boolean;
}

/** What the chip shows for a usage record: minutes when the plan has a quota, else spend against budget. */
export function describeUsage(usage: ManagedUsage): QuotaChipView {
  const used = amount(usage.minutes_used);
  const quota = amount(usage.quota_minutes);
  const spend = amount(usage.current_period_spend_cents);
  const budget = amount(usage.monthly_budget_cents);
  const ratio = quota > 0 ? used / quota : budget > 0 ? spend / budget : 0;
  const tier = formatTier(typeof usage.tier === 'string' ? usage.tier : undefined);
  const money = `${formatDollars(spend)} / ${formatDollars(budget)}`;
  const text = quota > 0 ? `${tier}${SEPARATOR}${used}/${quota} min` : `${tier}${SEPARATOR}${money}`;
  const resetDate = typeof usage.reset_date === 'string' ? usage.reset_date : '';
  return { text, tooltip: `${money}${SEPARATOR}Resets ${resetDate}`, warn: ratio >= QUOTA_WARNING_RATIO };
}

/** The service plan's usage in one badge; nothing while the service has given no record. */
export function QuotaChip({ className }: { className?: string }) {
  const { usage } = useManagedUsage();
  if (usage === null || typeof usage !== 'object') return null;
  const view = describeUsage(usage);
  return (
    <span
      className={cn('dashboard-quota-chip', view.warn && 'dashboard-quota-chip--warn', className)}
      title={view.tooltip}
      data-warn={view.warn ? 'true' : 'false'}
    >
      {view.text}
    </span>
  );
}
