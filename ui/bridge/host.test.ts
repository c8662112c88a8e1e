import { describe, expect, it } from 'vitest';
import { invoke } from './host';
import { installBridgeStandIn } from './testing';

describe('invoke with arguments JSON cannot carry', () => {
  const cyclic: Record<string, unknown> = { a: 1 };
  cyclic.self = cyclic;

  it.each([
    ['a function', { f: () => 1 }, 'invalid args `f` for command `probe`: a function cannot be sent'],
    [
      'a symbol in a list',
      { ok: 1, list: [1, Symbol('s')] },
      'invalid args `list` for command `probe`: a symbol cannot be sent',
    ],
    [
      'a bigint deep inside',
      { outer: { inner: [{ n: 10n }] } },
      'invalid args `outer` for command `probe`: a bigint cannot be sent',
    ],
    ['a cycle', { fine: 'x', c: cyclic }, 'invalid args `c` for command `probe`: '],
  ])('rejects %s at once, naming the member, and sends nothing', async (_, args, text) => {
    const bridge = installBridgeStandIn({ commands: { probe: () => 'sent' } });
    const rejection = await invoke('probe', args).catch((e: unknown) => e);
    expect(typeof rejection).toBe('string');
    expect(rejection as string).toContain(text);
    expect(bridge.calls).toEqual([]);
  });

  it('sends what JSON carries, leaving undefined members out', async () => {
    const bridge = installBridgeStandIn({ commands: { probe: () => 'sent' } });
    await expect(invoke('probe', { a: undefined, b: [null], d: new Date(0) })).resolves.toBe('sent');
    expect(bridge.callsOf('probe')).toEqual([{ b: [null], d: '1970-01-01T00:00:00.000Z' }]);
  });
});
