import { describe, expect, it } from 'vitest';
import { launchLinkText, linkResultText, linksPresent, removedLinksText } from '../src/cliLinks';
import { collectorText, gatewayLine, policyText, refusedText, serviceLine, signedInText, workspaceAddress } from '../src/machine';
import type { StatusReport } from '../src/reports';
import type { HostRecord } from '../src/state';
import { enrolledReport, notSetUpReport } from './fixtures';

const NOW = Date.parse('2025-03-10T12:00:00Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const ahead = (ms: number) => new Date(NOW + ms).toISOString();

describe('policyText', () => {
  it.each([
    ['observe', /^observe: Pellix records what the policy would decide/],
    ['enforce', /^enforce: the policy can deny a governed call or ask first\./],
    [undefined, /^unknown policy mode: not set$/],
    [null, /^unknown policy mode: not set$/],
    ['audit-only', /^unknown policy mode: audit-only$/],
    ['two words', /^unknown policy mode: "two words"$/],
    [7, /^unknown policy mode: 7$/],
    [{ a: 1 }, /^unknown policy mode: \{"a":1\}$/],
  ])('%j', (mode, expected) => {
    expect(policyText(mode)).toMatch(expected);
  });

  it('cuts a long value to 64 characters and three dots', () => {
    expect(policyText('x'.repeat(80))).toBe(`unknown policy mode: ${'x'.repeat(64)}...`);
    expect(policyText('y'.repeat(64))).toBe(`unknown policy mode: ${'y'.repeat(64)}`);
  });
});

describe('serviceLine', () => {
  it.each([
    [{ kind: 'systemd', installed: true, running: true }, 'systemd running'],
    [{ kind: 'systemd', installed: true, running: false }, 'systemd installed, stopped'],
    [{ kind: 'launchd', installed: false, running: false }, 'launchd not installed'],
    [{ kind: 'systemd', installed: true, running: null }, 'systemd state unknown'],
    [{ kind: 'systemd', installed: true, running: null, detail: 'no user bus' }, 'systemd state unknown: no user bus'],
  ])('%j', (service, expected) => {
    expect(serviceLine(service)).toBe(expected);
  });
});

describe('collectorText', () => {
  const host: HostRecord = { port: 7420 };
  it.each([
    ['up with everything', { uptime_s: 40, spool_depth: 2, last_ingest_at: ago(90_000) }, null, 'up 40s on 127.0.0.1:7420, 2 events waiting to send, last sent 1m ago'],
    ['up with nothing known', {}, null, 'up ?s on 127.0.0.1:7420, 0 events waiting to send, last sent never'],
    ['down', null, null, 'not answering on 127.0.0.1:7420'],
    [
      'with the service line',
      null,
      { enrolled: true, service: { kind: 'systemd', installed: true, running: false } },
      'not answering on 127.0.0.1:7420 · systemd installed, stopped',
    ],
  ])('%s', (_name, daemon, status, expected) => {
    expect(collectorText(host, daemon, status as StatusReport | null, NOW)).toBe(expected);
  });

  it("says when another account holds the collector's port, and what to do", () => {
    expect(collectorText(host, null, null, NOW, true)).toBe(
      'not answering: another account on this machine holds 127.0.0.1:7420, so Pellix sent it nothing. ' +
        'Have that program stopped (an administrator can find it with "sudo ss -ltnp"), then restart the collector',
    );
  });
});

describe('refusedText', () => {
  it.each([
    ['no refused object', {}, ''],
    ['none held', { refused: { total: 0, retryable: 0, next_retry_at: null } }, ''],
    ['none retryable', { refused: { total: 3, retryable: 0, next_retry_at: ahead(60_000) } }, ' 3 refused events held. None can be sent again.'],
    ['no next retry', { refused: { total: 1, retryable: 1, next_retry_at: null } }, ' 1 refused event held. None can be sent again.'],
    ['within a minute', { refused: { total: 2, retryable: 2, next_retry_at: ahead(60_000) } }, ' 2 refused events held. The next retry of 2 is within a minute.'],
    ['unparsable time', { refused: { total: 2, retryable: 1, next_retry_at: 'soon' } }, ' 2 refused events held. The next retry of 1 is within a minute.'],
    ['minutes rounded up', { refused: { total: 5, retryable: 4, next_retry_at: ahead(61_000) } }, ' 5 refused events held. The next retry of 4 is in 2m.'],
    ['hours rounded up', { refused: { total: 5, retryable: 4, next_retry_at: ahead(3_600_001) } }, ' 5 refused events held. The next retry of 4 is in 2h.'],
  ])('%s', (_name, daemon, expected) => {
    expect(refusedText(daemon, NOW)).toBe(expected);
  });
});

describe('gatewayLine', () => {
  const host: HostRecord = { harnesses: ['codex', 'claude-desktop'] };
  const status: StatusReport = { enrolled: true, gateway: { listening: true, port: 8787 }, tiers: { codex: 'harness' } };
  it.each([
    ['listening, with tiers', host, status, true, 'model proxy listening on 127.0.0.1:8787; codex: harness, claude-desktop: no run yet'],
    ['not listening', { harnesses: [] }, { enrolled: true, gateway: { listening: false, port: 1 } }, true, 'model proxy not listening'],
    ['no status report', host, null, true, 'model proxy unknown; codex: unknown, claude-desktop: unknown'],
    ['collector down', host, status, false, 'model proxy listening on 127.0.0.1:8787; codex: unknown, claude-desktop: unknown'],
    ['a report without gateway', { harnesses: ['codex'] }, { enrolled: true }, true, 'not available on this build; codex: no run yet'],
    ['down and no gateway', {}, { enrolled: true }, false, 'model proxy unknown'],
  ])('%s', (_name, givenHost, givenStatus, up, expected) => {
    expect(gatewayLine(givenHost as HostRecord, givenStatus as StatusReport | null, up)).toBe(expected);
  });
});

describe('signedInText and workspaceAddress', () => {
  it.each([
    ['signed in', enrolledReport(), false, 'acme · CLI default workspace core'],
    ['no slugs', enrolledReport({ config: { logged_in: true } }), false, '— · CLI default workspace —'],
    ['expired', enrolledReport(), true, 'session expired (sign in to change the workspace)'],
    ['signed out', notSetUpReport(), false, 'not signed in'],
  ])('%s', (_name, report, expired, expected) => {
    expect(signedInText(report, expired)).toBe(expected);
  });

  it('builds the address from app_url without trailing slashes and with encoded slugs', () => {
    const report = enrolledReport({ config: { logged_in: true, app_url: 'https://app.example.test//' } });
    expect(workspaceAddress(report, { org_slug: 'acme corp', workspace_slug: 'a/b' })).toBe('https://app.example.test/acme%20corp/a%2Fb');
    expect(workspaceAddress(null, { org_slug: 'a' })).toBeNull();
    expect(workspaceAddress(report, null)).toBeNull();
  });
});

describe('the command line panel words', () => {
  it.each([
    ['present', { cli_links_present: true }, true],
    ['false beats a tool on PATH', { cli_links_present: false, pellix_on_path: '/usr/local/bin/pellix' }, false],
    ['unknown, pellix on PATH', { cli_links_present: null, pellix_on_path: '/x/pellix' }, true],
    ['unknown, kesto on PATH', { cli_links_present: undefined, kesto_on_path: '/x/kesto' }, true],
    ['unknown, nothing on PATH', { cli_links_present: null }, false],
  ])('links present: %s', (_name, extra, expected) => {
    expect(linksPresent(notSetUpReport(extra))).toBe(expected);
  });

  it('no report: never present', () => {
    expect(linksPresent(null)).toBe(false);
  });

  it.each([
    ['skipped with two reasons', { state: 'skipped', files: [], skipped: ['no home folder', 'read-only disk'] }, 'Nothing was linked. no home folder. read-only disk.'],
    ['no files but skips', { state: 'linked', files: [], skipped: ['kesto: a file is in the way'] }, 'Nothing was linked. kesto: a file is in the way.'],
    ['no files, no skips', { state: 'already', files: [], note: 'Already linked.' }, 'Already linked.'],
    ['one file', { files: ['pellix'], dir: '/home/ada/.local/bin', note: 'Open a new terminal.' }, 'Linked 1 tool into /home/ada/.local/bin. Open a new terminal.'],
    ['two files', { files: ['pellix', 'kesto'], dir: '/b', note: '' }, 'Linked 2 tools into /b. '],
  ])('link result: %s', (_name, result, expected) => {
    expect(linkResultText(result)).toBe(expected);
  });

  it.each([
    [[], 'No PATH links to remove.'],
    [['/b/pellix', '/b/kesto'], 'Removed PATH links: /b/pellix, /b/kesto.'],
  ])('removed links %j', (removed, expected) => {
    expect(removedLinksText(removed)).toBe(expected);
  });

  const dir = '/home/ada/.local/bin';
  it.each([
    ['none', undefined, null],
    ['linked with files', { state: 'linked', files: ['pellix', 'kesto'], dir }, `Linked pellix, kesto into ${dir} on launch.`],
    [
      'linked, profile, skipped, moved',
      { state: 'linked', files: ['pellix'], dir, profile: '~/.profile', skipped: ['kesto: in the way'], reapply: { state: 'moved' } },
      `Linked pellix into ${dir} on launch. Updated ~/.profile. Skipped kesto: in the way. The hooks and the collector were moved to this version.`,
    ],
    ['linked without files', { state: 'linked', files: [], dir }, `Already on PATH in ${dir}.`],
    ['already', { state: 'already', dir, profile: '~/.profile', reapply: { state: 'moved' } }, `Already on PATH in ${dir}. The hooks and the collector were moved to this version.`],
    ['skipped', { state: 'skipped', note: 'running from the disk image' }, 'Skipped linking on launch: running from the disk image'],
    [
      'opted out, with the note saying why (it never says the user chose what they did not)',
      { state: 'opted_out', note: 'No AI agent program was found on this machine.', skipped: ['a', 'b'] },
      'Not linked. No AI agent program was found on this machine. Skipped a, b.',
    ],
    ['failed re-apply', { state: 'failed', dir, note: 'x', reapply: { state: 'failed' } }, `Linked into ${dir}, but the hooks and the collector were not moved to this version.`],
    ['failed link', { state: 'failed', dir, note: 'permission denied' }, `Could not link into ${dir}: permission denied`],
    ['pending', { state: 'pending' }, 'Linking on launch…'],
    ['unknown state', { state: 'new', note: 'something else' }, 'something else'],
  ])('launch text: %s', (_name, cliInstall, expected) => {
    expect(launchLinkText(cliInstall)).toBe(expected);
  });
});
