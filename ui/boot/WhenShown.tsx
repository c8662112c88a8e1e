import { useEffect, useState, type ReactNode } from 'react';

/**
 * Renders its children once the document has been visible: the dashboard is
 * made hidden at start and may stay hidden all day, so its pages are not
 * built until it is first shown. `prepare` runs meanwhile (loading their
 * scripts, say), so that the first showing does not wait for it.
 */
export function WhenShown({ children, prepare }: { children: ReactNode; prepare?: () => unknown }) {
  const [shown, setShown] = useState(() => document.visibilityState === 'visible');
  useEffect(() => {
    if (shown) return;
    prepare?.();
    const check = () => {
      if (document.visibilityState === 'visible') setShown(true);
    };
    document.addEventListener('visibilitychange', check);
    check();
    return () => document.removeEventListener('visibilitychange', check);
  }, [shown, prepare]);
  return shown ? children : null;
}
