import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn } from '../../testing/backend';
import { Overlay } from './Overlay';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

type Point = [number, number];

function setUp(pixelRatio = 1) {
  vi.stubGlobal('devicePixelRatio', pixelRatio);
  const backend = installBackendStandIn({ label: 'capture-overlay-1', state: { monitorCount: 2 } });
  backend.handle('capture_selected_area', () => 'aW1hZ2U=');
  render(<Overlay monitorIndex={1} />);
  const view = screen.getByTestId('selection-view');
  const drag = (from: Point, ...through: Point[]) => {
    fireEvent.mouseDown(view, { clientX: from[0], clientY: from[1] });
    for (const [x, y] of through) fireEvent.mouseMove(view, { clientX: x, clientY: y });
    const end = through.at(-1) ?? from;
    fireEvent.mouseUp(view, { clientX: end[0], clientY: end[1] });
  };
  const progress = () =>
    backend
      .callsOf('plugin:event|emit')
      .filter((a) => a.event === 'capture-selection-progress')
      .map((a) => a.payload);
  return { backend, view, drag, progress };
}

describe('selection view', () => {
  it.each<[string, number, Point, Point, object]>([
    ['a drag', 1, [10, 20], [310, 220], { x: 10, y: 20, width: 300, height: 200 }],
    ['a drag from bottom-right to top-left', 1, [310, 220], [10, 20], { x: 10, y: 20, width: 300, height: 200 }],
    ['a drag on a doubled display', 2, [10, 20], [110, 70], { x: 20, y: 40, width: 200, height: 100 }],
    ['a drag at fractional ratio', 1.5, [11, 11], [22, 22], { x: 17, y: 17, width: 17, height: 17 }],
  ])('%s sends the rectangle in device pixels', async (_, ratio, from, to, coords) => {
    const { backend, drag } = setUp(ratio);
    drag(from, to);
    await waitFor(() => expect(backend.callsOf('capture_selected_area')).toEqual([{ coords, monitorIndex: 1 }]));
    expect(backend.callsOf('close_overlay_window')).toEqual([]);
  });

  it.each<[string, Point, Point[]]>([
    ['a click without movement', [50, 50], []],
    ['a drag 9 pixels wide', [50, 50], [[59, 150]]],
    ['a drag 9 pixels high', [50, 50], [[150, 59]]],
  ])('%s cancels', async (_, from, through) => {
    const { backend, drag } = setUp();
    drag(from, ...through);
    await waitFor(() => expect(backend.callsOf('close_overlay_window')).toHaveLength(1));
    expect(backend.callsOf('capture_selected_area')).toEqual([]);
  });

  it('reports the drag size only while dragging and only when both sides are non-zero', async () => {
    const { view, drag, progress } = setUp(2);
    fireEvent.mouseMove(view, { clientX: 40, clientY: 40 });
    drag([10, 10], [10, 30], [20.4, 30.6], [30, 10]);
    fireEvent.mouseMove(view, { clientX: 90, clientY: 90 });
    // CSS pixels, not device pixels.
    await waitFor(() => expect(progress()).toEqual([{ width: 10, height: 21 }]));
  });

  it('Escape cancels a drag in progress before any other handler sees it', async () => {
    const { backend, view } = setUp();
    const seen = vi.fn();
    document.addEventListener('keydown', seen);
    window.addEventListener('keydown', seen);
    fireEvent.mouseDown(view, { clientX: 10, clientY: 10 });
    fireEvent.mouseMove(view, { clientX: 200, clientY: 200 });
    const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(seen).not.toHaveBeenCalled();
    await waitFor(() => expect(backend.callsOf('close_overlay_window')).toHaveLength(1));
    // The release after the cancel is not a selection.
    fireEvent.mouseUp(view, { clientX: 200, clientY: 200 });
    expect(backend.callsOf('capture_selected_area')).toEqual([]);
    document.removeEventListener('keydown', seen);
    window.removeEventListener('keydown', seen);
  });

  it('logs a refused selection and leaves the window open', async () => {
    const { backend, drag } = setUp();
    backend.handle('capture_selected_area', () => {
      throw 'No captured image found for monitor 1';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    drag([0, 0], [100, 100]);
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith('Error capturing selected area', 'No captured image found for monitor 1'),
    );
    expect(backend.callsOf('close_overlay_window')).toEqual([]);
  });
});
