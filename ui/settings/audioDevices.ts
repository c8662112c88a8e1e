/**
 * The microphone and output device the interview uses. Ids are the sound
 * server's device names and names their descriptions; empty texts mean that
 * nothing is chosen.
 */
import type { AudioDevice } from '../bridge';
import { isObject, readJson, writeJson } from './records';
import { STORAGE_KEYS } from './storage';

export interface AudioDeviceChoice {
  id: string;
  name: string;
}

export interface SelectedAudioDevices {
  input: AudioDeviceChoice;
  output: AudioDeviceChoice;
}

export function emptyAudioDevices(): SelectedAudioDevices {
  return { input: { id: '', name: '' }, output: { id: '', name: '' } };
}

/** The stored devices; null when none are stored. Throws when the record does not parse. */
export function readSelectedAudioDevices(): SelectedAudioDevices | null {
  const stored = readJson(STORAGE_KEYS.SELECTED_AUDIO_DEVICES);
  return isObject(stored) ? (stored as unknown as SelectedAudioDevices) : null;
}

/** A failed write is ignored: the choice still holds in the window that made it. */
export function storeSelectedAudioDevices(devices: SelectedAudioDevices): void {
  writeJson(STORAGE_KEYS.SELECTED_AUDIO_DEVICES, devices, 'Failed to save selected audio devices:');
}

function fallbackChoice(devices: readonly AudioDevice[]): AudioDeviceChoice {
  const device = devices.find((d) => d.is_default) ?? devices[0];
  return device === undefined ? { id: '', name: '' } : { id: device.id, name: device.name };
}

/**
 * The selection to use once the device lists are known, or null when nothing
 * changes. A side whose device is not listed becomes the default device of
 * its list, else the first, else nothing; a listed side stays as it is.
 */
export function rebuildSelectedAudioDevices(
  current: SelectedAudioDevices,
  inputs: readonly AudioDevice[],
  outputs: readonly AudioDevice[],
): SelectedAudioDevices | null {
  const inputPresent = inputs.some((d) => d.id === current.input?.id);
  const outputPresent = outputs.some((d) => d.id === current.output?.id);
  if (inputPresent && outputPresent) return null;
  const next = {
    input: inputPresent ? current.input : fallbackChoice(inputs),
    output: outputPresent ? current.output : fallbackChoice(outputs),
  };
  // With empty lists and nothing chosen the rebuilt record is the current one:
  // storing it again would only wake the other windows for nothing.
  const same = (a: AudioDeviceChoice | undefined, b: AudioDeviceChoice) => a?.id === b.id && a?.name === b.name;
  return same(current.input, next.input) && same(current.output, next.output) ? null : next;
}
