/**
 * Entry points for end-to-end checks driven through WebDriver. Loaded only
 * when the page runs under browser automation, as a separate script, so an
 * ordinary start never fetches it.
 */
import * as overlayCustomization from '../settings/overlayCustomization';
import * as storage from '../settings/storage';
import * as conversations from '../stores/conversations';
import * as systemPrompts from '../stores/systemPrompts';

declare global {
  interface Window {
    __HALVORE_AUTOMATION__?: unknown;
  }
}

export function exposeForAutomation(): void {
  window.__HALVORE_AUTOMATION__ = Object.freeze({
    conversations,
    systemPrompts,
    settings: { ...storage, ...overlayCustomization },
  });
}
