import { render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installBackendStandIn } from '../../testing/backend';
import { QuotaChip } from './QuotaChip';

async function chipFor(usage: Record<string, unknown> | null) {
  const backend = installBackendStandIn({ label: 'dashboard', state: { usage: usage as Record<string, unknown> } });
  const { container } = render(<QuotaChip className="extra" />);
  await waitFor(() => expect(backend.callsOf('fetch_usage')).toHaveLength(1));
  return container;
}

describe('QuotaChip', () => {
  it.each([
    ['minutes at exactly 80 %', { tier: 'pro', minutes_used: 240, quota_minutes: 300 }, 'Pro · 240/300 min', true],
    ['minutes just under 80 %', { tier: 'pro', minutes_used: 239, quota_minutes: 300 }, 'Pro · 239/300 min', false],
    [
      'budget at 80 % without a quota',
      { tier: 'team', quota_minutes: 0, current_period_spend_cents: 1600, monthly_budget_cents: 2000 },
      'Team · $16.00 / $20.00',
      true,
    ],
    [
      'no budget never warns',
      { tier: 'team', current_period_spend_cents: 1600, monthly_budget_cents: 0 },
      'Team · $16.00 / $0.00',
      false,
    ],
    ['absent tier and minutes', { quota_minutes: 300 }, 'Plan · 0/300 min', false],
  ])('%s', async (_case, usage, text, warn) => {
    await chipFor({ current_period_spend_cents: 310, monthly_budget_cents: 2000, reset_date: '2030-02-01', ...usage });
    const chip = await screen.findByText(text);
    expect(chip).toHaveAttribute('data-warn', String(warn));
    expect(chip).toHaveClass('extra');
    expect(chip.classList.contains('dashboard-quota-chip--warn')).toBe(warn);
  });

  it('shows spend and reset date in the tooltip also when it shows minutes', async () => {
    await chipFor({
      tier: 'pro',
      minutes_used: 42,
      quota_minutes: 300,
      current_period_spend_cents: 310,
      monthly_budget_cents: 2000,
      reset_date: '2030-02-01',
    });
    expect(await screen.findByText('Pro · 42/300 min')).toHaveAttribute('title', '$3.10 / $20.00 · Resets 2030-02-01');
  });

  it('renders nothing without a usage record', async () => {
    expect((await chipFor(null)).innerHTML).toBe('');
  });

  it('renders nothing when the usage request fails', async () => {
    const backend = installBackendStandIn({ label: 'dashboard' });
    backend.handle('fetch_usage', () => {
      throw 'Usage request failed';
    });
    const { container } = render(<QuotaChip />);
    await waitFor(() => expect(backend.callsOf('fetch_usage').length).toBeGreaterThan(0));
    expect(container.innerHTML).toBe('');
  });
});
