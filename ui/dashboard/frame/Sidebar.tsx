import { useTransition, type KeyboardEvent } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { useVersion } from '../../answers/usage';
import { AppLogo, cn } from '../../kit';
import { APP_NAME } from '../../kit/brand';
import { isMenuItemActive, useMenuItems } from './menu';
import './frame.css';

const HOME = '/dashboard';

/** The dashboard's brand, version, navigation and quit entry. */
export function Sidebar() {
  const { menu, footerItems } = useMenuItems();
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const { version, isLoading } = useVersion();
  const [isPending, startTransition] = useTransition();

  const go = (route: string) =>
    startTransition(() => {
      void navigate(route);
    });

  const onBrandKey = (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    go(HOME);
  };

  return (
    <aside className="hv-sidebar dashboard-sidebar">
      <div
        className="hv-sidebar__brand dashboard-sidebar__brand"
        role="button"
        tabIndex={0}
        aria-label={APP_NAME}
        onClick={() => go(HOME)}
        onKeyDown={onBrandKey}
      >
        <AppLogo variant="wordmark" className="dashboard-sidebar__wordmark" />
        <span className="hv-sidebar__version" data-testid="app-version">
          {isLoading ? 'Loading…' : `v${version}`}
        </span>
      </div>
      <nav className="hv-sidebar__nav" aria-label="Main navigation">
        {menu.map(({ id, label, route, icon: Icon }) => {
          const active = isMenuItemActive(pathname, route);
          return (
            <button
              key={id}
              id={id}
              type="button"
              className={cn(
                'hv-sidebar__link dashboard-sidebar__link',
                active && 'hv-sidebar__link--active',
                isPending && !active && 'dashboard-sidebar__link--dimmed',
              )}
              aria-current={active ? 'page' : undefined}
              onClick={() => go(route)}
            >
              <span className="hv-sidebar__link-inner">
                <Icon className="dashboard-sidebar__icon" aria-hidden="true" />
                {label}
              </span>
            </button>
          );
        })}
      </nav>
      <div className="hv-sidebar__footer dashboard-sidebar__footer">
        {footerItems.map(({ label, icon: Icon, action }) => (
          <button key={label} type="button" className="hv-sidebar__link dashboard-sidebar__link" onClick={action}>
            <span className="hv-sidebar__link-inner">
              <Icon className="dashboard-sidebar__icon" aria-hidden="true" />
              {label}
            </span>
          </button>
        ))}
      </div>
    </aside>
  );
}
