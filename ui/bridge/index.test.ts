import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BRIDGE_MISSING,
  currentWindowLabel,
  emit,
  listen,
  once,
  onFocusChanged,
  type BridgeEvent,
  type HalvoreHost,
} from './index';
import { invoke } from './host';
import { installBridgeStandIn } from './testing';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('invoke', () => {
  it('resolves with the command value and sends the arguments', async () => {
    const bridge = installBridgeStandIn({
      commands: { add: (args) => Number(args.a) + Number(args.b) },
    });
    await expect(invoke<number>('add', { a: 2, b: 3 })).resolves.toBe(5);
    expect(bridge.calls).toEqual([{ cmd: 'add', args: { a: 2, b: 3 } }]);
  });

  it('sends an empty object when no arguments are given', async () => {
    const bridge = installBridgeStandIn({ commands: { get_app_version: () => '2.4.6' } });
    await invoke('get_app_version');
    expect(bridge.callsOf('get_app_version')).toEqual([{}]);
  });

  it.each([
    ['a failing command', 'boom', 'boom'],
    ['an unknown command', undefined, 'Command foo not found'],
  ])('rejects with the plain error text for %s', async (_, thrown, expected) => {
    installBridgeStandIn({
      commands:
        thrown === undefined
          ? {}
          : {
              foo: () => {
                throw thrown;
              },
            },
    });
    const rejection = await invoke('foo').catch((e: unknown) => e);
    expect(rejection).toBe(expected);
  });

  it('passes through whatever the host rejects with, unchanged', async () => {
    const reason = 'Command plugin:sql|load not allowed by ACL';
    window.__HALVORE__ = Object.freeze({
      label: 'main',
      invoke: () => Promise.reject(reason),
      invokeJson: () => Promise.reject(reason),
      subscribe: () => () => {},
    });
    await expect(invoke('plugin:sql|load')).rejects.toBe(reason);
  });
});

describe('without the bridge', () => {
  it.each([
    ['invoke', () => invoke('get_app_version')],
    ['listen', () => listen('anything', () => {})],
    ['once', () => once('anything', () => {})],
    ['emit', () => emit('anything', 1)],
  ])('%s rejects with the missing-bridge text', async (_, call) => {
    expect(window.__HALVORE__).toBeUndefined();
    await expect(call()).rejects.toBe(BRIDGE_MISSING);
    expect(BRIDGE_MISSING).toBe('Halvore bridge is not available');
  });

  it('reports the window as "main"', () => {
    expect(currentWindowLabel()).toBe('main');
  });
});

describe('currentWindowLabel', () => {
  it.each(['main', 'dashboard', 'capture-overlay-0'])('answers the host label %s', (label) => {
    installBridgeStandIn({ label });
    expect(currentWindowLabel()).toBe(label);
  });
});

describe('onFocusChanged', () => {
  it("passes this window's focus changes as booleans until stopped", async () => {
    const bridge = installBridgeStandIn({ label: 'dashboard' });
    const seen: boolean[] = [];
    const stop = await onFocusChanged((focused) => seen.push(focused));
    bridge.emitFromBackend('window://focus-changed', true);
    bridge.emitFromBackend('dashboard-navigate', true);
    bridge.emitFromBackend('window://focus-changed', false);
    stop();
    bridge.emitFromBackend('window://focus-changed', true);
    expect(seen).toEqual([true, false]);
  });
});

describe('listen', () => {
  it('delivers only events whose name matches exactly', async () => {
    const bridge = installBridgeStandIn();
    const seen: BridgeEvent<unknown>[] = [];
    await listen('capture-selection-progress', (e) => seen.push(e));

    for (const name of [
      'capture-selection-progress',
      'capture-selection-progress-x',
      'capture-selection',
      'Capture-Selection-Progress',
      'other',
    ]) {
      bridge.emitFromBackend(name, { width: 1, height: 2 });
    }

    expect(seen).toEqual([{ event: 'capture-selection-progress', payload: { width: 1, height: 2 } }]);
  });

  it('registers before it resolves, so an event right after the call is not missed', async () => {
    const bridge = installBridgeStandIn();
    const handler = vi.fn();
    const pending = listen('tick', handler);
    bridge.emitFromBackend('tick', 1);
    await pending;
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('subscribes to the host once, and only when first needed', async () => {
    const subscribe = vi.fn((_fn: (event: string, payload: unknown) => void) => () => {});
    const host: HalvoreHost = Object.freeze({
      label: 'main',
      invoke: () => Promise.resolve(null),
      invokeJson: () => Promise.resolve(null),
      subscribe,
    });
    window.__HALVORE__ = host;

    await invoke('anything');
    expect(subscribe).not.toHaveBeenCalled();
    await listen('a', () => {});
    await listen('b', () => {});
    await listen('a', () => {});
    expect(subscribe).toHaveBeenCalledTimes(1);
  });

  it('calls every handler of the event in registration order, the same function as often as registered', async () => {
    const bridge = installBridgeStandIn();
    const order: string[] = [];
    const twice = () => order.push('twice');
    await listen('e', () => order.push('first'));
    await listen('e', twice);
    await listen('e', twice);
    bridge.emitFromBackend('e');
    expect(order).toEqual(['first', 'twice', 'twice']);
  });

  it('delivers a missing payload as null, like a JSON event', async () => {
    const bridge = installBridgeStandIn();
    const handler = vi.fn();
    await listen('e', handler);
    bridge.emitFromBackend('e');
    expect(handler).toHaveBeenCalledWith({ event: 'e', payload: null });
  });

  it('keeps delivering to other handlers when one throws, and logs the failure', async () => {
    const bridge = installBridgeStandIn();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('handler broke');
    const after = vi.fn();
    await listen('e', () => {
      throw failure;
    });
    await listen('e', after);

    bridge.emitFromBackend('e', 1);
    bridge.emitFromBackend('e', 2);

    expect(after.mock.calls.map(([e]) => (e as BridgeEvent<number>).payload)).toEqual([1, 2]);
    expect(consoleError).toHaveBeenCalledTimes(2);
    expect(consoleError.mock.calls[0]).toContain(failure);
  });
});

describe('unlisten', () => {
  it('stops delivery and is idempotent, leaving other registrations of the same function alone', async () => {
    const bridge = installBridgeStandIn();
    const handler = vi.fn();
    const first = await listen('e', handler);
    await listen('e', handler);

    first();
    first();
    bridge.emitFromBackend('e');

    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('takes effect within the dispatch of the current event', async () => {
    const bridge = installBridgeStandIn();
    const later = vi.fn();
    const self = vi.fn();
    let offLater: () => void = () => {};
    let offSelf: () => void = () => {};
    offSelf = await listen('e', () => {
      self();
      offSelf();
      offLater();
    });
    offLater = await listen('e', later);

    bridge.emitFromBackend('e');
    bridge.emitFromBackend('e');

    expect(self).toHaveBeenCalledTimes(1);
    expect(later).not.toHaveBeenCalled();
  });

  it('lets a later listen of the same event work after the last one left', async () => {
    const bridge = installBridgeStandIn();
    (await listen('e', () => {}))();
    const handler = vi.fn();
    await listen('e', handler);
    bridge.emitFromBackend('e', 7);
    expect(handler).toHaveBeenCalledWith({ event: 'e', payload: 7 });
  });
});

describe('once', () => {
  it('delivers the first matching event only', async () => {
    const bridge = installBridgeStandIn();
    const handler = vi.fn();
    await once('e', handler);
    bridge.emitFromBackend('other', 0);
    bridge.emitFromBackend('e', 1);
    bridge.emitFromBackend('e', 2);
    expect(handler.mock.calls).toEqual([[{ event: 'e', payload: 1 }]]);
  });

  it('delivers nothing when unlistened first', async () => {
    const bridge = installBridgeStandIn();
    const handler = vi.fn();
    (await once('e', handler))();
    bridge.emitFromBackend('e', 1);
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('emit', () => {
  it.each([
    ['no payload', undefined, null],
    ['null', null, null],
    ['zero', 0, 0],
    ['false', false, false],
    ['an empty text', '', ''],
    ['an object', { dimensions: { width: 600 }, iconSize: 'md' }, { dimensions: { width: 600 }, iconSize: 'md' }],
  ])('sends %s through plugin:event|emit', async (_, payload, sent) => {
    const bridge = installBridgeStandIn();
    await emit('overlay-customization-changed', payload);
    expect(bridge.calls).toEqual([
      { cmd: 'plugin:event|emit', args: { event: 'overlay-customization-changed', payload: sent } },
    ]);
  });

  it("reaches this window's own listeners through the back end", async () => {
    installBridgeStandIn();
    const handler = vi.fn();
    await listen('capture-selection-progress', handler);
    await emit('capture-selection-progress', { width: 10, height: 20 });
    expect(handler).toHaveBeenCalledWith({
      event: 'capture-selection-progress',
      payload: { width: 10, height: 20 },
    });
  });

  it('rejects with the back end error text', async () => {
    installBridgeStandIn({
      commands: {
        'plugin:event|emit': () => {
          throw 'Command plugin:event|emit not allowed by ACL';
        },
      },
    });
    await expect(emit('e')).rejects.toBe('Command plugin:event|emit not allowed by ACL');
  });
});

describe('event names', () => {
  it.each(['', 'a b', 'a.b', 'a*', 'ä', 'line\nbreak', 'quote"', 'back\\slash'])(
    'rejects %j in listen, once and emit without reaching the back end',
    async (name) => {
      const bridge = installBridgeStandIn();
      const expected = `invalid event name: ${name}`;
      await expect(listen(name, () => {})).rejects.toBe(expected);
      await expect(once(name, () => {})).rejects.toBe(expected);
      await expect(emit(name, 1)).rejects.toBe(expected);
      expect(bridge.calls).toEqual([]);
    },
  );

  it('checks the name before the bridge', async () => {
    await expect(emit('bad name')).rejects.toBe('invalid event name: bad name');
  });

  it.each(['log://log', 'capture-overlay_1', 'plugin:event/x', 'A9'])('accepts %j', async (name) => {
    const bridge = installBridgeStandIn();
    const handler = vi.fn();
    await listen(name, handler);
    await emit(name, 1);
    expect(handler).toHaveBeenCalledWith({ event: name, payload: 1 });
    expect(bridge.callsOf('plugin:event|emit')).toEqual([{ event: name, payload: 1 }]);
  });
});
