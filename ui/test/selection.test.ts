import { describe, expect, it } from 'vitest';
import {
  currentOrg,
  reassignArgs,
  reassignLabel,
  selectedOrg,
  selectedWorkspace,
  signedInAndLive,
  targetDiffers,
  targetLabel,
  workspaceNeeded,
} from '../src/selection';
import type { DesktopReport } from '../src/state';
import { enrolledReport, notSetUpReport } from './fixtures';

// host acme/core; the sign-in's default is beta/ops so the two sources can be told apart
const enrolled = enrolledReport({ config: { logged_in: true, org_slug: 'beta', workspace_slug: 'ops' } });
const signedInOnly = notSetUpReport({ config: { logged_in: true, org_slug: 'beta', workspace_slug: 'ops' } });
const revoked = enrolledReport({
  config: { logged_in: true, org_slug: 'beta', workspace_slug: 'ops' },
  host: { agent_key: 'k', org_slug: 'acme', workspace_slug: 'core', revoked_at: '2025-01-01T00:00:00Z' },
});
const bare = notSetUpReport();

function picks(report: DesktopReport | null, chosenOrg: string | null = null, chosenWorkspace: string | null = null) {
  return { desktopState: report, chosenOrg, chosenWorkspace };
}

describe('the selected organization and workspace', () => {
  it.each([
    ['the host wins over the sign-in', enrolled, 'acme'],
    ['the sign-in when there is no host', signedInOnly, 'beta'],
    ['a revoked host does not count', revoked, 'beta'],
    ['neither', bare, null],
    ['no report yet', null, null],
  ])('current organization: %s', (_name, report, expected) => {
    expect(currentOrg(report)).toBe(expected);
  });

  it.each([
    // name, state, selected org, workspace needed, selected workspace
    ['no picks on an enrolled machine', picks(enrolled), 'acme', false, 'core'],
    ['no picks, signed in only', picks(signedInOnly), 'beta', false, 'ops'],
    ['nothing known', picks(bare), null, false, null],
    ['another workspace of the host organization', picks(enrolled, null, 'docs'), 'acme', false, 'docs'],
    ['another organization, no workspace yet', picks(enrolled, 'zeta'), 'zeta', true, null],
    ['another organization and a workspace', picks(enrolled, 'zeta', 'w1'), 'zeta', false, 'w1'],
    ['the current organization picked again needs no workspace', picks(enrolled, 'acme'), 'acme', false, 'core'],
    ['the sign-in organization is not current on an enrolled machine', picks(enrolled, 'beta'), 'beta', true, null],
    ['without a host the sign-in organization is current', picks(signedInOnly, 'beta'), 'beta', false, 'ops'],
  ])('%s', (_name, state, org, needed, workspace) => {
    expect(selectedOrg(state)).toBe(org);
    expect(workspaceNeeded(state)).toBe(needed);
    expect(selectedWorkspace(state)).toBe(workspace);
  });

  it.each([
    ['no picks', picks(enrolled), false],
    ['the host own picks again', picks(enrolled, 'acme', 'core'), false],
    ['another workspace', picks(enrolled, null, 'docs'), true],
    ['another organization while a workspace is needed', picks(enrolled, 'zeta'), false],
    ['another organization with a workspace', picks(enrolled, 'zeta', 'core'), true],
  ])('target differs: %s', (_name, state, expected) => {
    expect(targetDiffers(state)).toBe(expected);
  });

  it.each([
    ['the host slugs win over the picks', picks(enrolled, null, 'docs'), 'acme/core'],
    ['the selected ones without a host', picks(signedInOnly, 'zeta', 'w1'), 'zeta/w1'],
  ])('target label: %s', (_name, state, expected) => {
    expect(targetLabel(state)).toBe(expected);
  });

  it.each([
    ['signed in', enrolled, false, true],
    ['signed in but the service refused the sign-in', enrolled, true, false],
    ['not signed in', bare, false, false],
    ['no report', null, false, false],
  ])('signed in and live: %s', (_name, report, sessionExpired, expected) => {
    expect(signedInAndLive({ desktopState: report, sessionExpired })).toBe(expected);
  });
});

describe('the workspace change arguments', () => {
  it.each([
    ['another workspace, CLI default', picks(enrolled, null, 'docs'), true, ['agent', 'reassign', '--workspace', 'docs', '--default']],
    ['another workspace, box unticked', picks(enrolled, null, 'docs'), false, ['agent', 'reassign', '--workspace', 'docs']],
    [
      'another organization and workspace',
      picks(enrolled, 'zeta', 'w1'),
      true,
      ['agent', 'reassign', '--org', 'zeta', '--workspace', 'w1', '--default'],
    ],
    ['another organization, same workspace name', picks(enrolled, 'zeta', 'core'), false, ['agent', 'reassign', '--org', 'zeta', '--workspace', 'core']],
    ['the host own organization picked again', picks(enrolled, 'acme', 'docs'), false, ['agent', 'reassign', '--workspace', 'docs']],
  ])('%s', (_name, state, alsoDefault, expected) => {
    expect(reassignArgs({ ...state, alsoDefault })).toEqual({ args: expected });
  });

  it('a workspace still needed fails naming the chosen organization', () => {
    expect(reassignArgs({ ...picks(enrolled, 'zeta'), alsoDefault: true })).toEqual({ error: 'pick a workspace in zeta first' });
  });

  it('without an active host nothing is built', () => {
    expect(reassignArgs({ ...picks(revoked, null, 'docs'), alsoDefault: true })).toBeNull();
  });

  it.each([
    ['a workspace still needed', picks(enrolled, 'zeta'), 'Reassign to zeta/…'],
    ['another workspace', picks(enrolled, null, 'docs'), 'Reassign to acme/docs'],
    ['another organization and workspace', picks(enrolled, 'zeta', 'w1'), 'Reassign to zeta/w1'],
  ])('button text: %s', (_name, state, expected) => {
    expect(reassignLabel(state)).toBe(expected);
  });
});
