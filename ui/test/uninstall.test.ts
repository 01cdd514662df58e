import { describe, expect, it } from 'vitest';
import { initialState } from '../src/state';
import { finishingHint, notSetUpRevokeText, pendingRevokeText, readRemovalResult, removalSummary, uninstallQuestion } from '../src/uninstall';
import { enrolledReport, notSetUpReport } from './fixtures';

const HINT = 'Remove the package (apt/dnf) or delete the AppImage to finish.';

describe('finishingHint', () => {
  it.each([
    ['macos', 'Drag Pellix from Applications to the Trash to finish.'],
    ['windows', 'Remove Pellix from Settings › Apps to finish.'],
    ['linux', HINT],
    [undefined, HINT],
  ])('%s', (platform, expected) => {
    expect(finishingHint(platform)).toBe(expected);
  });
});

describe('removalSummary', () => {
  const pending = pendingRevokeText('ada-laptop-7f3');
  it.each([
    ['nothing at all', { removed: [], left: [], pendingRevokeKey: null }, `Nothing of Pellix's was left on this machine. ${HINT}`],
    ['nothing, a pending revoke', { removed: [], left: [], pendingRevokeKey: 'ada-laptop-7f3' }, `Nothing of Pellix's was left on this machine. ${pending} ${HINT}`],
    ['one removed', { removed: ['/a'], left: [], pendingRevokeKey: null }, `Removed 1 item from this machine. ${HINT}`],
    [
      'two removed, one left',
      { removed: ['/a', '/b'], left: ['/c could not be removed: busy'], pendingRevokeKey: null },
      `Removed 2 items from this machine. Still on this machine: /c could not be removed: busy. ${HINT}`,
    ],
    [
      'only left ones, two of them, pending',
      { removed: [], left: ['x', 'y'], pendingRevokeKey: 'ada-laptop-7f3' },
      `Removed 0 items from this machine. Still on this machine: x. y. ${pending} ${HINT}`,
    ],
  ])('%s', (_name, result, expected) => {
    expect(removalSummary(result, HINT)).toBe(expected);
  });

  it('reads the program answer, missing lists as empty', () => {
    expect(readRemovalResult({ removed: ['/a', 3], pending_revoke: { agent_key: 'k', host_enrollment_id: 'h' } })).toEqual({
      removed: ['/a'],
      left: [],
      pendingRevokeKey: 'k',
    });
    expect(readRemovalResult(null)).toEqual({ removed: [], left: [], pendingRevokeKey: null });
  });
});

describe('the confirmation question and the revoke line', () => {
  it('names the enrolled agents, or the links and sign-in without any', () => {
    expect(uninstallQuestion(enrolledReport())).toBe(
      'This de-registers every agent enrolled on this machine, including Codex and Cursor, and deletes the local event log. Sure?',
    );
    expect(uninstallQuestion(notSetUpReport())).toBe(
      'This removes the command line links, the local event log and your sign-in on this machine. Sure?',
    );
  });

  it.each([
    ['a revoked host', { desktopState: notSetUpReport({ host: { agent_key: 'k1', revoked_at: '2025-01-01T00:00:00Z' } }), pendingRevokeKey: 'k2' }, /^This machine was unenrolled while offline\. k1 still shows/],
    ['a pending revoke', { desktopState: notSetUpReport(), pendingRevokeKey: 'k2' }, /^The revoke for k2 did not reach Pellix/],
    ['already in the status text', { desktopState: notSetUpReport(), pendingRevokeKey: 'k2', statusNotice: `Removed 1 item from this machine. ${pendingRevokeText('k2')} ${HINT}` }, null],
    ['nothing pending', { desktopState: notSetUpReport() }, null],
  ])('%s', (_name, patch, expected) => {
    const text = notSetUpRevokeText({ ...initialState(), ...patch });
    if (expected === null) expect(text).toBeNull();
    else expect(text).toMatch(expected);
  });
});
