import { describe, expect, it } from 'vitest';
import type { AudioDevice } from '../bridge';
import { rebuildSelectedAudioDevices, type SelectedAudioDevices } from './audioDevices';
import { DEFAULT_SCREENSHOT_AUTO_PROMPT, readScreenshotConfiguration } from './screenshot';

const dev = (id: string, is_default = false): AudioDevice => ({ id, name: `${id} name`, is_default });
const pick = (input: string, output: string): SelectedAudioDevices => ({
  input: { id: input, name: input === '' ? '' : `${input} name` },
  output: { id: output, name: output === '' ? '' : `${output} name` },
});

describe('rebuildSelectedAudioDevices', () => {
  const mics = [dev('mic1'), dev('mic2', true)];
  const sinks = [dev('sink1'), dev('sink2', true)];
  it.each([
    ['both still listed: nothing changes', pick('mic1', 'sink1'), mics, sinks, null],
    ['a gone output becomes the default output, the input stays', pick('mic1', 'gone'), mics, sinks, pick('mic1', 'sink2')],
    ['a gone input becomes the default input', pick('gone', 'sink1'), mics, sinks, pick('mic2', 'sink1')],
    ['without a default the first device', pick('mic1', 'gone'), mics, [dev('a'), dev('b')], pick('mic1', 'a')],
    ['nothing chosen: both defaults', pick('', ''), mics, sinks, pick('mic2', 'sink2')],
    ['an emptied list gives an empty side', pick('mic1', 'sink1'), mics, [], pick('mic1', '')],
    ['both lists empty and nothing chosen: nothing to store', pick('', ''), [], [], null],
  ])('%s', (_, current, inputs, outputs, expected) => {
    expect(rebuildSelectedAudioDevices(current, inputs, outputs)).toEqual(expected);
  });

  it('keeps the name of a listed side as stored', () => {
    const current = { input: { id: 'mic1', name: 'Old label' }, output: { id: 'gone', name: 'x' } };
    expect(rebuildSelectedAudioDevices(current, mics, sinks)?.input).toEqual({ id: 'mic1', name: 'Old label' });
  });
});

describe('readScreenshotConfiguration', () => {
  const D = DEFAULT_SCREENSHOT_AUTO_PROMPT;
  it.each([
    ['nothing stored', null, null],
    ['a full record', { mode: 'auto', autoPrompt: 'Describe', enabled: true }, ['auto', 'Describe', true]],
    ['a record without enabled is area selection', { mode: 'auto', autoPrompt: 'Describe' }, ['auto', 'Describe', false]],
    ['empty mode and prompt read as the defaults', { mode: '', autoPrompt: '', enabled: true }, ['manual', D, true]],
    ['an empty object', {}, ['manual', D, false]],
    ['not an object', [1, 2], ['manual', D, false]],
  ])('%s', (_, stored, expected) => {
    if (stored !== null) localStorage.setItem('screenshot_config', JSON.stringify(stored));
    const read = readScreenshotConfiguration();
    expect(read === null ? null : [read.mode, read.autoPrompt, read.enabled]).toEqual(expected);
  });

  it('throws on a record that does not parse, for the caller to keep its value', () => {
    localStorage.setItem('screenshot_config', '{');
    expect(() => readScreenshotConfiguration()).toThrow();
  });
});
