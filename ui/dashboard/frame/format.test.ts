import { describe, expect, it } from 'vitest';
import { formatDollars, formatTier, formatTokens, formatUsd, sourceLabel } from './format';

describe('usage display texts', () => {
  it.each([
    [formatDollars, 1999, '$19.99'],
    [formatDollars, 0, '$0.00'],
    [formatDollars, 5, '$0.05'],
    [formatUsd, 0, '< $0.01'],
    [formatUsd, 0.009, '< $0.01'],
    [formatUsd, 0.01, '$0.01'],
    [formatUsd, 12.345, '$12.35'],
    [formatTokens, 999, '999'],
    [formatTokens, 1000, '1.0k'],
    [formatTokens, 12_345, '12.3k'],
    [formatTokens, 999_999, '1000.0k'],
    [formatTokens, 1_000_000, '1.0M'],
    [formatTokens, 1_500_000, '1.5M'],
  ] as [(n: number) => string, number, string][])('%o(%s) gives %s', (format, value, text) => {
    expect(format(value)).toBe(text);
  });

  it.each([
    ['pro', 'Pro'],
    ['team plus', 'Team plus'],
    ['Max', 'Max'],
    ['', 'Plan'],
    [undefined, 'Plan'],
  ])('formatTier(%o) gives %s', (tier, text) => {
    expect(formatTier(tier)).toBe(text);
  });

  it.each([
    ['interview', 'Interview'],
    ['chat', 'Chat'],
    ['prompt_generator', 'Prompt gen'],
    ['embedding', 'Embedding'],
    ['listen', 'listen'],
    ['toString', 'toString'],
  ])('sourceLabel(%s) gives %s', (source, label) => {
    expect(sourceLabel(source)).toBe(label);
  });
});
