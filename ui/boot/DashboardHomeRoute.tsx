import { DashboardHome } from '../dashboard/home';
import { useApp } from './context/appContext';

/** The home page over this window's context: the chosen speech engine and the stealth switch. */
export function DashboardHomeRoute() {
  const { selectedSttProvider, stealthModeEnabled, setStealthModeEnabled } = useApp();
  return (
    <DashboardHome
      selectedSttProvider={selectedSttProvider}
      stealthModeEnabled={stealthModeEnabled}
      setStealthModeEnabled={setStealthModeEnabled}
    />
  );
}
