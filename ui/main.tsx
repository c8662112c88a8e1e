import { boot } from './boot/boot';
import './styles.css';

const root = document.getElementById('root');
if (root === null) throw new Error('Missing #root element');

boot(root);

if (navigator.webdriver) {
  void import('./boot/automation').then((m) => m.exposeForAutomation());
}
