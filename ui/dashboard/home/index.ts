export { DashboardHome } from './DashboardHome';
export { InterviewHome, type InterviewHomeProps } from './InterviewHome';
