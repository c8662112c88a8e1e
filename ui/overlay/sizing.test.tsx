import { act, render, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridgeStandIn, type BridgeStandIn } from '../bridge/testing';
import { DRAG_REGION_ATTRIBUTE } from '../kit/drag';
import { setOverlayCustomizationState, type OverlayDimensions } from '../settings/overlayCustomization';
import { resetOverlayResizeForTests } from './resizeGesture';
import {
  applyOverlayWindowDimensions,
  applyOverlayWindowSize,
  bindOverlayKeyboardFocusHandlers,
  clampOverlayWindowSize,
  ensureOverlayKeyboardFocus,
  getInterviewScreenshotDelegate,
  getOverlayResizeCursor,
  handleOverlayResizeMouseDown,
  isOverlayResizing,
  isTypingTarget,
  minExpandedOverlayWindowHeight,
  resolveOverlayListenPopoverHeight,
  setInterviewScreenshotDelegate,
  shouldBypassArrowScroll,
  shouldBypassGlobalKeydown,
  shouldFallbackToSelectionMode,
  shouldKeepOverlayExpanded,
  useWindowResize,
  type OverlayCorner,
} from './sizing';

const SCREEN = { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } };

interface Place {
  position: { x: number; y: number };
  size: { width: number; height: number };
}

/** A stand-in window: set_window_height changes its size, set_position its place. */
function installWindow(options: { at?: { x: number; y: number }; monitor?: Place | null } = {}) {
  const place: Place = { position: options.at ?? { x: 660, y: 54 }, size: { width: 600, height: 100 } };
  const monitor = options.monitor === undefined ? SCREEN : options.monitor;
  const backend = installBridgeStandIn({
    commands: {
      set_window_height: (a) => {
        place.size = { width: Number(a.width), height: Number(a.height) };
        return null;
      },
      'plugin:window|outer_position': () => place.position,
      'plugin:window|outer_size': () => place.size,
      'plugin:window|current_monitor': () => monitor && { name: null, ...monitor, workArea: monitor, scaleFactor: 1 },
      'plugin:window|set_position': (a) => {
        place.position = { x: Number(a.x), y: Number(a.y) };
        return null;
      },
    },
  });
  return { backend, place };
}

function store(dimensions: Partial<OverlayDimensions>) {
  setOverlayCustomizationState({
    dimensions: { width: 480, collapsedHeight: 100, expandedHeight: 600, ...dimensions },
    iconSize: 'md',
    controls: {},
  });
}

function sized<T extends HTMLElement>(element: T, height: number, width = 480): T {
  element.getBoundingClientRect = () => ({ height, width, top: 0, left: 0, bottom: height, right: width }) as DOMRect;
  return element;
}

function slotted(slot: string, height: number, width?: number, parent: HTMLElement = document.body): HTMLElement {
  const element = sized(document.createElement('div'), height, width);
  element.dataset.slot = slot;
  parent.appendChild(element);
  return element;
}

/** Lets the stand-in's answers and the promise chains behind them run. */
async function settle() {
  for (let i = 0; i < 60; i += 1) await Promise.resolve();
}

const sizes = (backend: BridgeStandIn) => backend.callsOf('set_window_height');
const moves = (backend: BridgeStandIn) => backend.callsOf('plugin:window|set_position');

beforeEach(() => {
  store({});
});

afterEach(() => {
  resetOverlayResizeForTests();
  document.body.replaceChildren();
  delete document.documentElement.dataset.stealthConfirm;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('window size from the page', () => {
  type Layout = (body: HTMLElement) => void;
  const bar =
    (height: number, width = 480, inside?: (frame: HTMLElement) => void): Layout =>
    () => {
      const frame = slotted('overlay-panel', height, width);
      inside?.(frame);
    };

  it.each<[string, boolean, Partial<OverlayDimensions>, Layout, { width: number; height: number }]>([
    [
      'collapsed: the bar is measured up, and its own width is kept',
      false,
      {},
      bar(90, 523.2),
      { width: 524, height: 100 },
    ],
    ['collapsed: never narrower than 400', false, {}, bar(150, 300), { width: 400, height: 150 }],
    [
      'collapsed without a bar: the stored sizes',
      false,
      { width: 700, collapsedHeight: 140 },
      () => {},
      { width: 700, height: 140 },
    ],
    ['expanded: bar, gap and the stored panel height', true, {}, bar(100, 300), { width: 480, height: 708 }],
    [
      'expanded: a measured listen panel does not change it',
      true,
      {},
      (body) => {
        bar(100)(body);
        slotted('overlay-listen-popover', 300);
      },
      { width: 480, height: 708 },
    ],
    ['expanded: a larger stored panel', true, { width: 1000, expandedHeight: 720 }, bar(130), { width: 1000, height: 858 }],
    [
      'expanded with the panel inside the bar: the bar, at least 108 + the stored height',
      true,
      {},
      bar(760, 480, (frame) => slotted('overlay-completion-panel', 600, 480, frame)),
      { width: 480, height: 760 },
    ],
    [
      'expanded with a short inline listen panel: 108 + the stored height',
      true,
      {},
      bar(200, 480, (frame) => slotted('overlay-listen-popover', 100, 480, frame)),
      { width: 480, height: 708 },
    ],
  ])('%s', async (_, expanded, stored, layout, expected) => {
    store(stored);
    const { backend } = installWindow();
    layout(document.body);
    await applyOverlayWindowSize(expanded);
    expect(sizes(backend)).toEqual([expected]);
    expect(moves(backend)).toEqual([{ x: Math.round((1920 - expected.width) / 2), y: 54 }]);
  });

  it('the listen panel height is the stored one for every stored height in the limits', () => {
    const cases: [number, number, number][] = [
      [0, 600, 600],
      [900, 600, 600],
      [100, 320, 320],
      [700, 720, 720],
    ];
    for (const [measured, stored, expected] of cases) {
      expect(resolveOverlayListenPopoverHeight(measured, stored)).toBe(expected);
    }
    expect(minExpandedOverlayWindowHeight()).toBe(708);
  });

  it('clamps the width after rounding and keeps the height above the minimum', () => {
    const cases: [number, number, number, { width: number; height: number }][] = [
      [399.6, 50, 100, { width: 400, height: 100 }],
      [612.5, 250.5, 100, { width: 613, height: 251 }],
      [1000.4, 90, 708, { width: 1000, height: 708 }],
      [1400, 900, 708, { width: 1000, height: 900 }],
    ];
    for (const [width, height, min, expected] of cases) {
      expect(clampOverlayWindowSize(width, height, min)).toEqual(expected);
    }
  });

  it('re-centres on a second monitor from its own origin, at the given height', async () => {
    const { backend, place } = installWindow({
      at: { x: 2000, y: 80 },
      monitor: { position: { x: 1920, y: 0 }, size: { width: 1920, height: 1080 } },
    });
    await applyOverlayWindowDimensions(800, 300, { positionY: 120 });
    expect(sizes(backend)).toEqual([{ width: 800, height: 300 }]);
    expect(place.position).toEqual({ x: 1920 + 560, y: 120 });
  });

  it('does not move without a monitor, when asked not to, or when the size is refused', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let { backend } = installWindow({ monitor: null });
    await applyOverlayWindowDimensions(800, 300);
    expect(sizes(backend)).toHaveLength(1);
    expect(moves(backend)).toEqual([]);

    ({ backend } = installWindow());
    await applyOverlayWindowDimensions(800, 300, { recenter: false });
    expect(moves(backend)).toEqual([]);

    backend.handle('set_window_height', () => {
      throw 'Failed to resize window: window main not found';
    });
    await applyOverlayWindowDimensions(800, 300);
    expect(moves(backend)).toEqual([]);
    expect(error).toHaveBeenCalledWith(
      'Failed to apply overlay window dimensions:',
      'Failed to resize window: window main not found',
    );
  });
});

describe('keeping the overlay expanded', () => {
  it.each<[string, () => void, boolean]>([
    ['nothing open', () => slotted('overlay-panel', 100), false],
    ['the bar collapsed', () => (slotted('overlay-panel', 100).dataset.expanded = 'false'), false],
    ['the bar expanded', () => (slotted('overlay-panel', 100).dataset.expanded = 'true'), true],
    ['a typed-question panel outside the bar', () => slotted('overlay-message-history-panel', 300), true],
    ['the files panel', () => slotted('overlay-files-panel', 300), true],
    [
      'a popover or select list anywhere',
      () => document.body.appendChild(document.createElement('div')).setAttribute('data-radix-popper-content-wrapper', ''),
      true,
    ],
    ['the stealth-off confirmation', () => (document.documentElement.dataset.stealthConfirm = 'open'), true],
  ])('%s', (_, arrange, expected) => {
    arrange();
    expect(shouldKeepOverlayExpanded()).toBe(expected);
  });
});

describe('automatic collapse', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  });

  it('collapses 200 ms after the last change of the page', async () => {
    const { backend } = installWindow();
    slotted('overlay-panel', 100);
    renderHook(() => useWindowResize());
    document.body.appendChild(document.createElement('p'));
    await vi.advanceTimersByTimeAsync(150);
    document.body.lastElementChild!.setAttribute('data-state', 'closed');
    await vi.advanceTimersByTimeAsync(199);
    expect(sizes(backend)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(sizes(backend)).toEqual([{ width: 480, height: 100 }]);
  });

  it('waits while a popover is open, and collapses 200 ms after the last one closes', async () => {
    const { backend } = installWindow();
    slotted('overlay-panel', 100);
    const { result } = renderHook(() => useWindowResize());
    const popover = document.createElement('div');
    popover.setAttribute('data-radix-popper-content-wrapper', '');
    document.body.appendChild(popover);
    await vi.advanceTimersByTimeAsync(1000);
    await act(() => result.current.resizeWindow(false));
    expect(sizes(backend)).toEqual([]);

    popover.remove();
    await vi.advanceTimersByTimeAsync(199);
    expect(sizes(backend)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(sizes(backend)).toHaveLength(1);
  });

  it('a timer started before a panel opened does not collapse it', async () => {
    const { backend } = installWindow();
    const frame = slotted('overlay-panel', 100);
    renderHook(() => useWindowResize());
    document.body.appendChild(document.createElement('p'));
    await vi.advanceTimersByTimeAsync(100);
    frame.dataset.expanded = 'true';
    await vi.advanceTimersByTimeAsync(500);
    expect(sizes(backend)).toEqual([]);
  });

  it('collapses 100 ms after a window drag ends, but not after a resize handle press', async () => {
    const { backend } = installWindow();
    const frame = slotted('overlay-panel', 100);
    const region = frame.appendChild(document.createElement('div'));
    region.setAttribute(DRAG_REGION_ATTRIBUTE, '');
    const handle = region.appendChild(document.createElement('span'));
    handle.className = 'hv-overlay-resize-handle';
    const grip = frame.appendChild(document.createElement('button'));
    grip.className = 'hv-overlay-drag-handle';
    renderHook(() => useWindowResize());
    await vi.advanceTimersByTimeAsync(500);
    await settle();
    expect(sizes(backend)).toEqual([]);

    for (const target of [handle, frame]) {
      target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      target.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(sizes(backend)).toEqual([]);

    for (const [n, target] of [region, grip].entries()) {
      target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
      await vi.advanceTimersByTimeAsync(99);
      expect(sizes(backend)).toHaveLength(n);
      await vi.advanceTimersByTimeAsync(1);
      await settle();
      expect(sizes(backend)).toHaveLength(n + 1);
    }
  });
});

describe('resize gesture', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  });

  const press = (screenX = 1000, screenY = 500, button = 0) => ({
    button,
    screenX,
    screenY,
    preventDefault: vi.fn(),
    stopPropagation: vi.fn(),
  });
  const move = (screenX: number, screenY: number) =>
    window.dispatchEvent(new MouseEvent('mousemove', { screenX, screenY }));
  const release = (screenX: number, screenY: number) =>
    window.dispatchEvent(new MouseEvent('mouseup', { screenX, screenY }));
  const nextFrame = async () => {
    await vi.advanceTimersByTimeAsync(16);
    await settle();
  };

  it.each<[string, OverlayCorner, number, number, { width: number; height: number; y: number }]>([
    ['se grows right and down', 'se', 50, 30, { width: 530, height: 130, y: 300 }],
    ['sw grows left', 'sw', -50, 30, { width: 530, height: 130, y: 300 }],
    ['ne grows up: the bottom edge stays', 'ne', 50, -30, { width: 530, height: 130, y: 270 }],
    ['nw grows up and left', 'nw', -50, -30, { width: 530, height: 130, y: 270 }],
    ['the collapsed height stops at 220', 'se', 0, 500, { width: 480, height: 220, y: 300 }],
    ['the width stops at 400', 'sw', 200, 0, { width: 400, height: 100, y: 300 }],
    ['the width stops at 1000', 'ne', 900, 0, { width: 1000, height: 100, y: 300 }],
  ])('collapsed, %s', async (_, corner, dx, dy, expected) => {
    const { backend } = installWindow({ at: { x: 720, y: 300 } });
    const onComplete = vi.fn();
    const down = press();
    await handleOverlayResizeMouseDown(down, corner, { enabled: true, expanded: false, onComplete });
    expect(isOverlayResizing()).toBe(true);
    expect(down.preventDefault).toHaveBeenCalled();
    expect(down.stopPropagation).toHaveBeenCalled();

    move(1000 + dx, 500 + dy);
    await nextFrame();
    expect(sizes(backend)).toEqual([{ width: expected.width, height: expected.height }]);
    expect(moves(backend)).toEqual([{ x: Math.round((1920 - expected.width) / 2), y: expected.y }]);

    release(1000 + dx, 500 + dy);
    expect(isOverlayResizing()).toBe(false);
    expect(onComplete).toHaveBeenCalledWith({
      width: expected.width,
      collapsedHeight: expected.height,
      expandedHeight: 600,
    });
  });

  it.each<[string, OverlayCorner, number, { window: number; expandedHeight: number; y: number }]>([
    ['nw grows up by the height it gains', 'nw', -100, { window: 808, expandedHeight: 700, y: 200 }],
    ['nw shrinks down to the expanded floor of 428', 'nw', 400, { window: 428, expandedHeight: 320, y: 580 }],
    ['se shrinks without moving', 'se', -200, { window: 508, expandedHeight: 400, y: 300 }],
  ])('expanded, %s', async (_, corner, dy, expected) => {
    const { backend } = installWindow({ at: { x: 720, y: 300 } });
    slotted('overlay-panel', 100).dataset.expanded = 'true';
    const onComplete = vi.fn();
    await handleOverlayResizeMouseDown(press(), corner, { enabled: true, expanded: true, onComplete });
    move(1000, 500 + dy);
    await nextFrame();
    expect(sizes(backend)).toEqual([{ width: 480, height: expected.window }]);
    expect(moves(backend).at(-1)?.y).toBe(expected.y);
    release(1000, 500 + dy);
    expect(onComplete.mock.calls[0]![0]).toMatchObject({ expandedHeight: expected.expandedHeight });
  });

  it('uses only the last move of a frame, drops frames while an update is on its way', async () => {
    const { backend } = installWindow({ at: { x: 720, y: 300 } });
    let answer: () => void = () => {};
    backend.handle('set_window_height', () => new Promise<null>((resolve) => (answer = () => resolve(null))));
    await handleOverlayResizeMouseDown(press(), 'se', { enabled: true, expanded: false });
    move(1010, 500);
    move(1020, 500);
    move(1030, 500);
    await nextFrame();
    expect(sizes(backend)).toEqual([{ width: 510, height: 100 }]);

    move(1060, 500);
    await nextFrame();
    expect(sizes(backend)).toHaveLength(1);

    answer();
    await settle();
    move(1080, 500);
    await nextFrame();
    expect(sizes(backend).at(-1)).toEqual({ width: 560, height: 100 });
  });

  it('stands still for automatic sizing while it runs', async () => {
    const { backend } = installWindow();
    await handleOverlayResizeMouseDown(press(), 'se', { enabled: true, expanded: false });
    await applyOverlayWindowSize(true);
    expect(sizes(backend)).toEqual([]);
  });

  it('a release without a move completes with the stored dimensions', async () => {
    store({ width: 640, collapsedHeight: 120 });
    const { backend } = installWindow();
    const onComplete = vi.fn();
    await handleOverlayResizeMouseDown(press(), 'nw', { enabled: true, expanded: false, onComplete });
    release(1000, 500);
    expect(onComplete).toHaveBeenCalledWith({ width: 640, collapsedHeight: 120, expandedHeight: 600 });
    // The release itself is the last move: the window keeps the stored size.
    move(1100, 600);
    await nextFrame();
    expect(sizes(backend)).toEqual([{ width: 640, height: 120 }]);
  });

  it('the release applies the move still waiting for its frame', async () => {
    const { backend } = installWindow({ at: { x: 720, y: 300 } });
    const onComplete = vi.fn();
    await handleOverlayResizeMouseDown(press(), 'se', { enabled: true, expanded: false, onComplete });
    move(1040, 510);
    release(1040, 520);
    await settle();
    expect(sizes(backend)).toEqual([{ width: 520, height: 120 }]);
    expect(onComplete).toHaveBeenCalledWith({ width: 520, collapsedHeight: 120, expandedHeight: 600 });
    await nextFrame();
    expect(sizes(backend)).toHaveLength(1);
  });

  it.each<[string, (backend: BridgeStandIn) => Promise<void>]>([
    [
      'a button other than the primary',
      () => handleOverlayResizeMouseDown(press(1000, 500, 2), 'se', { enabled: true, expanded: false }),
    ],
    ['disabled handles', () => handleOverlayResizeMouseDown(press(), 'se', { enabled: false, expanded: false })],
    [
      'an unreadable window position',
      (backend) => {
        backend.handle('plugin:window|outer_position', () => {
          throw 'window main is hidden';
        });
        return handleOverlayResizeMouseDown(press(), 'se', { enabled: true, expanded: false });
      },
    ],
    [
      'a release before the position is known',
      async () => {
        const started = handleOverlayResizeMouseDown(press(), 'se', { enabled: true, expanded: false });
        release(1000, 500);
        await started;
      },
    ],
  ])('no gesture for %s', async (_, start) => {
    const { backend } = installWindow();
    await start(backend);
    expect(isOverlayResizing()).toBe(false);
    move(1100, 600);
    await nextFrame();
    expect(sizes(backend)).toEqual([]);
  });

  it('one gesture at a time', async () => {
    installWindow();
    const first = vi.fn();
    const second = vi.fn();
    await handleOverlayResizeMouseDown(press(), 'se', { enabled: true, expanded: false, onComplete: first });
    await handleOverlayResizeMouseDown(press(), 'nw', { enabled: true, expanded: false, onComplete: second });
    release(1000, 500);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).not.toHaveBeenCalled();
  });

  it('names the cursor of each corner', () => {
    expect((['nw', 'ne', 'sw', 'se'] as const).map(getOverlayResizeCursor)).toEqual([
      'nwse-resize',
      'nesw-resize',
      'nesw-resize',
      'nwse-resize',
    ]);
  });
});

describe('typing targets', () => {
  function element(html: string): Element {
    const host = document.body.appendChild(document.createElement('div'));
    host.innerHTML = html;
    return host.querySelector('[data-target]')!;
  }

  it.each<[string, string, boolean]>([
    ['a text input', '<input data-target>', true],
    ['a disabled input', '<input data-target disabled>', false],
    ['a read-only input', '<input data-target readonly>', false],
    ['a text area', '<textarea data-target></textarea>', true],
    ['a read-only text area', '<textarea data-target readonly></textarea>', false],
    ['contenteditable with no value', '<div data-target contenteditable></div>', true],
    ['contenteditable "true"', '<div data-target contenteditable="true"></div>', true],
    ['contenteditable "false"', '<div data-target contenteditable="false"></div>', false],
    ['inside an editable element', '<div contenteditable="true"><b data-target>x</b></div>', true],
    ['a button', '<button data-target>go</button>', false],
  ])('%s', (_, html, expected) => {
    expect(isTypingTarget(element(html))).toBe(expected);
  });

  it('is false for what is not a page element', () => {
    expect([null, window, document, document.createTextNode('x')].map(isTypingTarget)).toEqual([
      false,
      false,
      false,
      false,
    ]);
  });

  it('bypass tests', () => {
    const input = element('<input data-target>');
    const div = element('<div data-target></div>');
    expect(shouldBypassGlobalKeydown({ key: 'a', target: input })).toBe(true);
    expect(shouldBypassGlobalKeydown({ key: 'a', target: input }, { enabled: true })).toBe(true);
    expect(shouldBypassGlobalKeydown({ key: 'a', target: input }, { enabled: false })).toBe(false);
    expect(shouldBypassGlobalKeydown({ key: 'a', target: div })).toBe(false);

    const arrows: [string, Element, boolean][] = [
      ['ArrowUp', div, false],
      ['ArrowDown', div, false],
      ['ArrowLeft', div, true],
      ['a', div, true],
      ['ArrowUp', input, true],
    ];
    for (const [key, target, expected] of arrows) {
      expect(shouldBypassArrowScroll({ key, target })).toBe(expected);
    }
  });
});

describe('screenshot flow', () => {
  it.each<[string, string, boolean]>([
    [
      "the back end's no-windows failure",
      'Could not capture an app window. Click the app with your interview question (Chrome, VS Code, etc.), then press Screenshot. (No capturable windows found)',
      true,
    ],
    [
      'a failed window capture',
      'Could not capture an app window. Click the app with your interview question (Chrome, VS Code, etc.), then press Screenshot. (Failed to capture window: BadMatch)',
      false,
    ],
    ['an empty window list', 'window enumeration is returning zero windows', true],
    ['anything else', 'Failed to list windows: no display', false],
  ])('falls back to area selection for %s only', (_, message, expected) => {
    expect(shouldFallbackToSelectionMode(true, message)).toBe(expected);
    expect(shouldFallbackToSelectionMode(false, message)).toBe(expected);
  });

  it('holds one interview delegate until cleared', () => {
    const delegate = { isActive: () => true, submit: async () => undefined };
    expect(getInterviewScreenshotDelegate()).toBeNull();
    setInterviewScreenshotDelegate(delegate);
    expect(getInterviewScreenshotDelegate()).toBe(delegate);
    setInterviewScreenshotDelegate(null);
    expect(getInterviewScreenshotDelegate()).toBeNull();
  });
});

describe('keyboard focus', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  });

  function Fields() {
    return (
      <>
        <input data-testid="a" {...bindOverlayKeyboardFocusHandlers()} />
        <input data-testid="b" {...bindOverlayKeyboardFocusHandlers()} />
        <button data-testid="button">x</button>
      </>
    );
  }

  const requests = (backend: BridgeStandIn) => backend.callsOf('ensure_keyboard_focus');

  it('asks once for the keyboard a frame later, and gives it back 200 ms after the last field is left', async () => {
    const backend = installBridgeStandIn({ commands: { ensure_keyboard_focus: () => null } });
    const { getByTestId } = render(<Fields />);
    act(() => getByTestId('a').focus());
    expect(requests(backend)).toEqual([]);
    await vi.advanceTimersByTimeAsync(16);
    await settle();
    expect(requests(backend)).toEqual([{ active: true }]);

    // Moving to another field sends no release in between.
    act(() => getByTestId('b').focus());
    await vi.advanceTimersByTimeAsync(500);
    await settle();
    expect(requests(backend)).toEqual([{ active: true }, { active: true }]);

    act(() => getByTestId('button').focus());
    await vi.advanceTimersByTimeAsync(199);
    expect(requests(backend)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(requests(backend).at(-1)).toEqual({ active: false });
  });

  it('shares one pending request, and a release waits for it', async () => {
    const backend = installBridgeStandIn({ commands: { ensure_keyboard_focus: () => null } });
    const first = ensureOverlayKeyboardFocus(true);
    const second = ensureOverlayKeyboardFocus(true);
    const released = ensureOverlayKeyboardFocus(false);
    await settle();
    expect(requests(backend)).toEqual([]);
    await vi.advanceTimersByTimeAsync(16);
    await Promise.all([first, second, released]);
    expect(requests(backend)).toEqual([{ active: true }, { active: false }]);
  });

  it('does nothing outside the shell', async () => {
    await expect(ensureOverlayKeyboardFocus(true)).resolves.toBeUndefined();
    await expect(ensureOverlayKeyboardFocus(false)).resolves.toBeUndefined();
  });
});
