export * from './checks';
export {
  OverlayVisibleWarning,
  STEALTH_BANNER_HIDDEN_MS,
  STEALTH_BANNER_VISIBLE_MS,
  StealthCaptureBanner,
  StealthDisabledBanner,
  StealthDisabledBannerTimed,
  StealthOffInterviewConfirm,
  useStealthDisabledBannerCycle,
  type StealthOffInterviewConfirmProps,
} from './banners';
export { InterviewPermissionChecklist } from './InterviewPermissionChecklist';
export { FrostedCard, SettingsSection } from './layout';
export { PermissionNotice, type PermissionNoticeProps } from './PermissionNotice';
