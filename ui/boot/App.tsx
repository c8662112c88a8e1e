import { OverlayApp } from '../overlay/app';
import { useApp } from './context/appContext';
import { useTheme } from './ThemeProvider';

/** The overlay window's view at "/": the overlay bar with the window's settings. */
export function App() {
  const app = useApp();
  const { transparency, onSetTransparency } = useTheme();
  return <OverlayApp environment={{ ...app, transparency, onSetTransparency }} />;
}
