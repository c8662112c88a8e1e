/** Display texts for the service's usage record and the local usage estimates. */

/** Cents as dollars with two decimals: 1999 gives "$19.99". */
export function formatDollars(cents: number): string {
  return `$${(cents / 100).toFixed(2)}`;
}

/** The plan name with its first letter in upper case; "Plan" when there is none. */
export function formatTier(tier: string | null | undefined): string {
  if (tier === undefined || tier === null || tier === '') return 'Plan';
  return tier.charAt(0).toUpperCase() + tier.slice(1);
}

/** Dollars with two decimals; anything under a cent reads "< $0.01". */
export function formatUsd(dollars: number): string {
  if (!(dollars >= 0.01)) return '< $0.01';
  return `$${dollars.toFixed(2)}`;
}

/** A token count: 999, 12.3k, 1.5M. */
export function formatTokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}k`;
  return String(n);
}

const SOURCE_LABELS: ReadonlyMap<string, string> = new Map([
  ['interview', 'Interview'],
  ['chat', 'Chat'],
  ['prompt_generator', 'Prompt gen'],
  ['embedding', 'Embedding'],
]);

/** The name of a usage source; an unknown source is shown as it is. */
export function sourceLabel(source: string): string {
  return SOURCE_LABELS.get(source) ?? source;
}
