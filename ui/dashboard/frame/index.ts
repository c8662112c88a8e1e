export { Empty, type EmptyProps } from './Empty';
export { formatDollars, formatTier, formatTokens, formatUsd, sourceLabel } from './format';
export { PageLayout, type PageLayoutProps } from './PageLayout';
export { QuotaChip } from './QuotaChip';
