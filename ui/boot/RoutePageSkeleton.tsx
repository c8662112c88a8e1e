import type { CSSProperties } from 'react';

function SkeletonBar({ style }: { style: CSSProperties }) {
  return <div className="skeleton" style={style} />;
}

/** The shape of a dashboard page while its content loads. */
export function RoutePageSkeleton() {
  return (
    <div className="route-page-skeleton" aria-busy="true">
      <div className="page-header">
        <SkeletonBar style={{ width: '12rem', height: '1.75rem' }} />
        <SkeletonBar style={{ width: '100%', maxWidth: '36rem', height: '1rem', marginTop: '0.5rem' }} />
      </div>
      <div className="page-content">
        {['7rem', '10rem', '8rem'].map((height) => (
          <SkeletonBar key={height} style={{ width: '100%', height, borderRadius: 'var(--radius-card, 0.75rem)' }} />
        ))}
      </div>
    </div>
  );
}
