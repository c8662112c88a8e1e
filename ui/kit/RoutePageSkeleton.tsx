import { Skeleton } from './Skeleton';

/** The shape of a dashboard page while its content loads. */
export function RoutePageSkeleton() {
  return (
    <div className="hv-route-skeleton" aria-busy="true">
      <div className="hv-page-header">
        <Skeleton style={{ width: '12rem', height: '1.75rem' }} />
        <Skeleton style={{ width: '100%', maxWidth: '36rem', height: '1rem', marginTop: '0.5rem' }} />
      </div>
      <div className="hv-page-content">
        {['7rem', '10rem', '8rem'].map((height) => (
          <Skeleton key={height} style={{ width: '100%', height, borderRadius: 'var(--hv-radius-card)' }} />
        ))}
      </div>
    </div>
  );
}
