import { ArrowLeft } from 'lucide-react';
import type { ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { Button } from './Button';
import { cn } from './cn';

export interface HeaderProps {
  title: ReactNode;
  description?: ReactNode;
  isMainTitle?: boolean;
  titleClassName?: string;
  descriptionClassName?: string;
  rightSlot?: ReactNode;
  showBorder?: boolean;
  className?: string;
  allowBackButton?: boolean;
}

function BackButton() {
  const navigate = useNavigate();
  return (
    <Button variant="outline" size="icon" aria-label="Back" onClick={() => void navigate(-1)}>
      <ArrowLeft />
    </Button>
  );
}

/** A page or section header: title and description, with an optional slot at the right. */
export function Header({
  title,
  description,
  isMainTitle = false,
  titleClassName,
  descriptionClassName,
  rightSlot,
  showBorder = false,
  className,
  allowBackButton = false,
}: HeaderProps) {
  const hasSlot = rightSlot !== undefined && rightSlot !== null;
  const bordered = isMainTitle && (showBorder || !hasSlot);
  const TitleTag = isMainTitle ? 'h1' : 'h2';
  return (
    <div
      className={cn(
        'hv-header',
        hasSlot && 'hv-header--row',
        isMainTitle && 'hv-header--main',
        bordered && 'hv-header--bordered',
        className,
      )}
    >
      <div className="hv-header__block">
        {allowBackButton && <BackButton />}
        <div className="hv-header__text">
          <TitleTag className={cn('hv-header__title', titleClassName)}>{title}</TitleTag>
          {description !== undefined && description !== null && (
            <p className={cn('hv-header__description', descriptionClassName)}>{description}</p>
          )}
        </div>
      </div>
      {hasSlot && rightSlot}
    </div>
  );
}
