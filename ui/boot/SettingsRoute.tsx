import { Settings } from '../dashboard/settings';
import { useApp } from './context/appContext';
import { useTheme } from './ThemeProvider';

/** The general settings page, given this window's app and theme contexts. */
export default function SettingsRoute() {
  return <Settings {...useApp()} {...useTheme()} />;
}
