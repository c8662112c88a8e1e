export { WikiPage } from './WikiPage';
