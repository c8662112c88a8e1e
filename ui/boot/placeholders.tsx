/**
 * Stand-ins for the pages, frames and providers that later work builds. Each
 * renders the smallest thing that lets the route table and the boot run.
 */
import { Outlet } from 'react-router';

export { PlaceholderPage } from '../kit/PlaceholderPage';

export function DashboardLayout() {
  return (
    <div className="dashboard-layout" data-testid="dashboard-layout">
      <Outlet />
    </div>
  );
}
