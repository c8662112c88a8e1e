export { Settings } from './Settings';
export type { GeneralSettingsContext, ThemeChoice } from './generalSettings';
export { SttProviderSettings, type SttProviderSettingsProps } from './SttProviderSettings';
export { WindowsSttLocalePicker, type WindowsSttLocalePickerProps } from './WindowsSttLocalePicker';
