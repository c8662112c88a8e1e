export { DashboardLayout } from './DashboardLayout';
export { DashboardUsageStats } from './DashboardUsageStats';
export { Empty, type EmptyProps } from './Empty';
export { formatDollars, formatTier, formatTokens, formatUsd, sourceLabel } from './format';
export { isMenuItemActive, navItemId, useMenuItems, type FooterItem, type MenuItem } from './menu';
export { PageLayout, type PageLayoutProps } from './PageLayout';
export { QuotaChip } from './QuotaChip';
export { Sidebar } from './Sidebar';
export { StealthStatusCard, type StealthStatusCardProps } from './StealthStatusCard';
