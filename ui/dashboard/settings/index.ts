export { SttProviderSettings, type SttProviderSettingsProps } from './SttProviderSettings';
export { WindowsSttLocalePicker, type WindowsSttLocalePickerProps } from './WindowsSttLocalePicker';
