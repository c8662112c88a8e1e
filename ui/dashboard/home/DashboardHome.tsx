import { APP_NAME, APP_TAGLINE } from '../../kit/brand';
import { PageLayout } from '../frame/PageLayout';
import { InterviewHome, type InterviewHomeProps } from './InterviewHome';

/** The dashboard's home page. */
export function DashboardHome(props: InterviewHomeProps) {
  return (
    <PageLayout title={APP_NAME} description={APP_TAGLINE}>
      <InterviewHome {...props} />
    </PageLayout>
  );
}
