import type { ReactNode } from 'react';
import './frame.css';
import { Header } from '../../kit';

export interface PageLayoutProps {
  children?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  rightSlot?: ReactNode;
  allowBackButton?: boolean;
  isMainTitle?: boolean;
}

/** The scaffold of every dashboard page: its header, then a body that scrolls on its own. */
export function PageLayout({
  children,
  title,
  description,
  rightSlot,
  allowBackButton = false,
  isMainTitle = true,
}: PageLayoutProps) {
  return (
    <div className="dashboard-page">
      <Header
        title={title}
        description={description}
        rightSlot={rightSlot}
        allowBackButton={allowBackButton}
        isMainTitle={isMainTitle}
        showBorder={false}
      />
      <div className="dashboard-page__body">{children}</div>
    </div>
  );
}
