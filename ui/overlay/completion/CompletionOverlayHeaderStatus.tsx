import { ChevronDown } from 'lucide-react';
import { OverlayActionButton } from './OverlayActionButton';

/** Reopens the collapsed answer panel. */
export function CompletionOverlayHeaderStatus({ onExpand }: { onExpand: () => void | Promise<void> }) {
  return (
    <OverlayActionButton
      iconOnly
      icon={<ChevronDown />}
      label="Expand"
      title="Expand AI response panel"
      onClick={() => void onExpand()}
    />
  );
}
