import { describe, expect, it } from 'vitest';
import { scrollViewportOf } from './scrolling';

function panel(html: string): HTMLElement {
  const element = document.createElement('div');
  element.innerHTML = html;
  return element.firstElementChild as HTMLElement;
}

describe('scroll viewport of a panel', () => {
  it.each([
    ['the panel itself, when marked', '<div id="v" data-overlay-scroll-viewport></div>'],
    [
      'its marked descendant before a kit viewport',
      '<div><div data-slot="scroll-area-viewport"></div><p><span id="v" data-overlay-scroll-viewport></span></p></div>',
    ],
    ['the kit scroll area viewport inside it', '<div><div id="v" data-slot="scroll-area-viewport"></div></div>'],
  ])('%s', (_, html) => {
    expect(scrollViewportOf(panel(html))?.id).toBe('v');
  });

  it('is none without a viewport or a panel', () => {
    expect(scrollViewportOf(panel('<div><p></p></div>'))).toBeNull();
    expect(scrollViewportOf(null)).toBeNull();
  });
});
