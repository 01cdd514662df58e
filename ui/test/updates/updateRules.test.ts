import { describe, expect, it } from 'vitest';
import { automaticVerdict, checkResult, collectorRestartLine, promptShown, type AutomaticFind } from '../../src/updates/updateRules';
import { initialState, type AppState } from '../../src/state';

describe('what an automatic check does with an update it found', () => {
  const find = (patch: Partial<AutomaticFind>): AutomaticFind => ({
    version: '2.2.0',
    running: '2.1.5',
    handled: false,
    offered: null,
    paused: false,
    ...patch,
  });

  it.each([
    ['a new version is offered', find({}), 'offer'],
    ['another version on offer does not stand in the way', find({ offered: '2.1.9' }), 'offer'],
    ['the running version', find({ running: '2.2.0' }), 'release'],
    ['a handled version', find({ handled: true }), 'release'],
    ['the version on offer', find({ offered: '2.2.0' }), 'release'],
    ['while an install or a manual check runs', find({ paused: true }), 'release'],
  ])('%s', (_name, given, expected) => {
    expect(automaticVerdict(given)).toBe(expected);
  });
});

describe('the line after restarting the collector', () => {
  it.each([
    ['restarted', { ok: true as const, outcome: 'restarted' }, { text: 'Restarted the collector on the new build.', err: false }],
    ['not running: nothing to say', { ok: true as const, outcome: 'not_running' }, null],
    ['unsupported: nothing to say', { ok: true as const, outcome: 'unsupported' }, null],
    [
      'a failure',
      { ok: false as const, error: 'no user bus' },
      {
        text: 'The collector did not restart, so it runs the old build until you sign out or run pellix agent enroll: no user bus',
        err: true,
      },
    ],
  ])('%s', (_name, restart, expected) => {
    expect(collectorRestartLine(restart)).toEqual(expected);
  });
});

describe('what a check found', () => {
  it.each([
    ['nothing', null, { available: false, currentVersion: '2.1.5', caption: 'up to date (v2.1.5)' }],
    ['an update', { version: '2.2.0', currentVersion: '2.1.4' }, { available: true, version: '2.2.0', currentVersion: '2.1.4', caption: 'v2.2.0 available' }],
    ['an update without the current version', { version: '2.2.0', currentVersion: '' }, { currentVersion: '2.1.5' }],
  ])('%s', (_name, found, expected) => {
    expect(checkResult(found, '2.1.5')).toMatchObject(expected);
  });
});

describe('when the prompt shows', () => {
  const offer = (version: string) => ({ version, currentVersion: '2.1.5' });
  const state = (patch: Partial<AppState>): AppState => ({ ...initialState(), ...patch });
  it.each([
    ['the prompt for the offer', state({ updatePrompt: { ...offer('2.2.0'), handle: offer('2.2.0') }, updateState: { caption: 'v2.2.0 available', offered: offer('2.2.0') } }), true],
    ['no prompt', state({ updateState: { caption: 'v2.2.0 available', offered: offer('2.2.0') } }), false],
    ['the offer moved on to another version', state({ updatePrompt: { ...offer('2.2.0'), handle: offer('2.2.0') }, updateState: { caption: 'v2.3.0 available', offered: offer('2.3.0') } }), false],
    ['nothing on offer', state({ updatePrompt: { ...offer('2.2.0'), handle: offer('2.2.0') } }), false],
    ['while it installs', state({ updatePrompt: { ...offer('2.2.0'), handle: offer('2.2.0') }, updateState: { caption: 'installing v2.2.0…', offered: offer('2.2.0') }, action: 'update' }), false],
  ])('%s', (_name, given, expected) => {
    expect(promptShown(given)).toBe(expected);
  });
});
