import { OverlayVisibleWarning } from '../../permissions';
import { PageLayout } from '../frame';
import { InterviewPrepChat } from './InterviewPrepChat';
import './prep.css';

export interface InterviewPrepPageProps {
  /** Whether the overlay is hidden from screen recordings; while it is not, the page warns. */
  stealthModeEnabled: boolean;
}

export default function InterviewPrepPage({ stealthModeEnabled }: InterviewPrepPageProps) {
  return (
    <PageLayout
      title="Interview prep"
      description="Conversational agent — research, refine, and save prep for interview mode."
    >
      <div className="prep-page">
        {!stealthModeEnabled && <OverlayVisibleWarning />}
        <InterviewPrepChat />
      </div>
    </PageLayout>
  );
}
