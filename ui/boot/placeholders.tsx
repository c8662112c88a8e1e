/**
 * Stand-ins for the pages, frames and providers that later work builds. Each
 * renders the smallest thing that lets the route table and the boot run.
 */
export { PlaceholderPage } from '../kit/PlaceholderPage';
