/**
 * The quota dialog: opens when this window raises the quota signal and
 * offers the pricing page.
 */
import { useEffect, useState } from 'react';
import { openerOpenUrl } from '../bridge';
import { Button } from '../kit';
import { HALVORE_QUOTA_EXCEEDED_EVENT } from './managed';

/** The pricing section of the product's web site (a build setting). */
export const PRICING_URL: string = __HALVORE_PRICING_URL__;

export async function openPricingPage(): Promise<void> {
  try {
    await openerOpenUrl({ url: PRICING_URL });
  } catch (error) {
    console.error('Failed to open pricing URL:', error);
    window.open(PRICING_URL, '_blank', 'noopener,noreferrer');
  }
}

export function UpgradeModal() {
  const [open, setOpen] = useState(false);

  useEffect(() => {
    const show = () => setOpen(true);
    window.addEventListener(HALVORE_QUOTA_EXCEEDED_EVENT, show);
    return () => window.removeEventListener(HALVORE_QUOTA_EXCEEDED_EVENT, show);
  }, []);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  if (!open) return null;

  const viewPlans = async () => {
    await openPricingPage();
    setOpen(false);
  };

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
      data-testid="upgrade-modal-backdrop"
      onMouseDown={(event) => {
        // A press outside the dialog dismisses it.
        if (event.target === event.currentTarget) setOpen(false);
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="upgrade-modal-title"
        aria-describedby="upgrade-modal-description"
        className="bg-background text-foreground w-full max-w-md rounded-lg border p-6 shadow-lg"
      >
        <h2 id="upgrade-modal-title" className="text-lg font-semibold">
          Monthly usage limit reached
        </h2>
        <p id="upgrade-modal-description" className="text-muted-foreground mt-2 text-sm">
          You have used your included managed API quota for this billing period. Upgrade your plan to keep interview
          assistance running without interruption.
        </p>
        <div className="mt-6 flex justify-end gap-2">
          <Button variant="outline" onClick={() => setOpen(false)}>
            Not now
          </Button>
          <Button onClick={() => void viewPlans()}>View plans</Button>
        </div>
      </div>
    </div>
  );
}
