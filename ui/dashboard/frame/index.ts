export { Empty, type EmptyProps } from './Empty';
export { PageLayout, type PageLayoutProps } from './PageLayout';
