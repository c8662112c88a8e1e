import {
  AudioLines,
  BookOpen,
  Briefcase,
  CircleUser,
  House,
  MessageSquareText,
  MessagesSquare,
  Monitor,
  Power,
  Settings,
  SquareSlash,
  WandSparkles,
  type LucideIcon,
} from 'lucide-react';
import { exitApp } from '../../bridge';
import { APP_NAME } from '../../kit/brand';

export interface MenuItem {
  /** The button's element id, which the guided tour points at. */
  id: string;
  label: string;
  route: string;
  icon: LucideIcon;
}

export interface FooterItem {
  label: string;
  icon: LucideIcon;
  action: () => void;
}

/** "tour-nav-" and the route with every "/" turned into "-", less the leading one. */
export function navItemId(route: string): string {
  return `tour-nav-${route.replaceAll('/', '-').replace(/^-/, '')}`;
}

const entry = (label: string, route: string, icon: LucideIcon): MenuItem => ({
  id: navItemId(route),
  label,
  route,
  icon,
});

const MENU: readonly MenuItem[] = Object.freeze([
  entry('Dashboard', '/dashboard', House),
  entry('Chats', '/chats', MessagesSquare),
  entry('System prompts', '/system-prompts', WandSparkles),
  entry('Interview prep', '/dashboard/interview-prep', Briefcase),
  entry('Wiki', '/wiki', BookOpen),
  entry('App Settings', '/settings', Settings),
  entry('Responses', '/responses', MessageSquareText),
  entry('Screenshot', '/screenshot', Monitor),
  entry('Audio', '/audio', AudioLines),
  entry('Cursor & Shortcuts', '/shortcuts', SquareSlash),
  entry('Account', '/account', CircleUser),
]);

// Ends the whole program; should the call fail there is nothing to show.
const quit = () => void exitApp().catch(() => undefined);

const FOOTER: readonly FooterItem[] = Object.freeze([{ label: `Quit ${APP_NAME}`, icon: Power, action: quit }]);

/** The sidebar's navigation entries and its footer entries. */
export function useMenuItems(): { menu: readonly MenuItem[]; footerItems: readonly FooterItem[] } {
  return { menu: MENU, footerItems: FOOTER };
}

/** An entry is active when the current path contains its route anywhere. */
export function isMenuItemActive(pathname: string, route: string): boolean {
  return pathname.includes(route);
}
