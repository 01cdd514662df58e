import { describe, expect, it } from 'vitest';
import { hookProgram, hooksText, reapplyFailureNote, toolsOutOfDateNeeded } from '../src/hooksText';
import type { DesktopReport, HostRecord } from '../src/state';

const BIN = 'C:\\Users\\ada\\AppData\\Local\\pellix\\bin\\2.1.5';

describe('hookProgram', () => {
  it.each([
    ['a single-quoted path with spaces', "'/Applications/Pellix Old.app/bin/pellix' hook --harness codex", '/Applications/Pellix Old.app/bin/pellix'],
    ['a double-quoted path with spaces', '"C:\\Program Files\\Pellix\\pellix.exe" hook', 'C:\\Program Files\\Pellix\\pellix.exe'],
    ['a plain first word', '/usr/local/bin/pellix hook --harness codex', '/usr/local/bin/pellix'],
    ['one word', 'pellix', 'pellix'],
    ['an unclosed quote is part of the first word', "'/opt/pellix hook", "'/opt/pellix"],
    ['leading white space: the whole command', ' pellix hook', ' pellix hook'],
  ])('%s', (_name, command, expected) => {
    expect(hookProgram(command)).toBe(expected);
  });
});

describe('hooksText', () => {
  const host = (patch: Partial<HostRecord>): HostRecord => ({ wrapper_version: '2.1.5', ...patch });
  const report = (patch: Partial<DesktopReport> = {}): DesktopReport => ({ bin_dir: BIN, app_version: '2.1.5', ...patch });

  it.each<[string, HostRecord | null, DesktopReport | null, string | null]>([
    ['no tools in this app', host({ hook_command: '/opt/pellix hook' }), report({ bin_dir: null }), null],
    ['no hook command', host({}), report(), null],
    ['no active host', null, report(), null],
    ['a hook of some other tool', host({ hook_command: '/opt/acme/guard hook' }), report(), null],
    [
      'another pellix, quoted with spaces',
      host({ hook_command: '"C:\\Program Files\\Pellix Old\\PELLIX.exe" hook --harness codex' }),
      report(),
      `The hooks run C:\\Program Files\\Pellix Old\\PELLIX.exe, not the tools in this app (${BIN}). Re-apply to point them here.`,
    ],
    ['this app at this version', host({ hook_command: `"${BIN}\\pellix.exe" hook` }), report(), null],
    [
      'this app, set up by an older version',
      host({ hook_command: `"${BIN}\\pellix.exe" hook`, wrapper_version: '2.1.4' }),
      report(),
      'The collector was set up by version 2.1.4 and this app is 2.1.5. Re-apply to restart it on this version.',
    ],
    ['this app, no recorded version', host({ hook_command: `"${BIN}\\pellix.exe" hook`, wrapper_version: undefined }), report(), null],
  ])('%s', (_name, givenHost, givenReport, expected) => {
    expect(hooksText(givenHost, givenReport)).toBe(expected);
  });
});

describe('reapplyFailureNote', () => {
  const MOVE = 'Pellix could not move the hooks and the collector to this version.';
  const report = (cli_install: Record<string, unknown> | undefined): DesktopReport => ({ cli_install });

  it.each<[string, Record<string, unknown> | undefined, string | null]>([
    ['no launch report', undefined, null],
    ['no move recorded', { state: 'linked', note: 'Linked.' }, null],
    ['a move that worked', { state: 'linked', note: 'Linked.', reapply: { state: 'moved', detail: 'ok' } }, null],
    [
      'a failed move: the note',
      { state: 'failed', note: `${MOVE} They run the copy that was working. pellix agent enroll exited exit code: 3:\nboom`, reapply: { state: 'failed', detail: 'x' } },
      `${MOVE} They run the copy that was working. pellix agent enroll exited exit code: 3:\nboom`,
    ],
    [
      'no tool to move them with: the note still speaks of linking, so the reason comes from the detail',
      {
        state: 'failed',
        note: 'Linked into your user PATH; open a new terminal.',
        reapply: { state: 'failed', detail: 'The hooks and the collector still run an older copy, and C:\\x has no pellix to re-apply from.' },
      },
      `${MOVE} The hooks and the collector still run an older copy, and C:\\x has no pellix to re-apply from.`,
    ],
  ])('%s', (_name, install, expected) => {
    expect(reapplyFailureNote(report(install))).toBe(expected);
  });
});

describe('toolsOutOfDateNeeded', () => {
  it.each<[string, HostRecord, DesktopReport, boolean]>([
    ['in step', { hook_command: `${BIN}/pellix hook`, wrapper_version: '2.1.5' }, { bin_dir: BIN, app_version: '2.1.5' }, false],
    ['a hooks text', { hook_command: '/old/pellix hook' }, { bin_dir: BIN, app_version: '2.1.5' }, true],
    ['a failed move only', {}, { bin_dir: null, cli_install: { note: 'n', reapply: { state: 'failed', detail: 'd' } } }, true],
  ])('%s', (_name, host, report, expected) => {
    expect(toolsOutOfDateNeeded(host, report)).toBe(expected);
  });
});
