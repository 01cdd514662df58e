import { describe, expect, it } from 'vitest';
import type { DetectedAgent, DetectionReport } from '../../src/reports';
import { initialState, type AppState } from '../../src/state';
import {
  collectorLine,
  currentStep,
  detectionText,
  drivableAgents,
  enforcementText,
  expiredSessionText,
  initiallyTicked,
  installHints,
  isExpiredSignIn,
  isSelectable,
  lastErrorLine,
  readOrganizations,
  readWorkspaces,
  registerArgs,
  registerButtonText,
  registerFailureDetail,
  registrable,
  runRowText,
  runTickable,
  scanDue,
  stepBadge,
  stepState,
  toggleId,
  toolsTransient,
} from '../../src/wizard/wizardRules';
import { enrolledReport, notSetUpReport } from '../fixtures';

const signedInReport = notSetUpReport({ config: { logged_in: true, org_slug: 'acme', workspace_slug: 'core' } });

function state(patch: Partial<AppState>): AppState {
  return { ...initialState(), ...patch };
}

function agent(harness: string, patch: Partial<DetectedAgent> = {}): DetectedAgent {
  return { harness, label: harness, installed: true, enrolled: false, ...patch };
}

function detection(...agents: DetectedAgent[]): DetectionReport {
  return { enrolled: false, harnesses: agents };
}

describe('the current step', () => {
  it.each([
    ['not signed in', state({ desktopState: notSetUpReport() }), 1],
    ['no report', state({}), 1],
    ['signed in but expired', state({ desktopState: signedInReport, sessionExpired: true, targetChosen: true }), 1],
    ['signed in, target not chosen', state({ desktopState: signedInReport }), 2],
    ['target chosen', state({ desktopState: signedInReport, targetChosen: true }), 3],
    ['enrolled', state({ desktopState: enrolledReport() }), 4],
    ['enrolled and the outcome seen', state({ desktopState: enrolledReport(), outcomeSeen: true }), 5],
    ['an expired sign-in beats the enrolment', state({ desktopState: enrolledReport(), sessionExpired: true, outcomeSeen: true }), 1],
  ])('%s', (_name, given, expected) => {
    expect(currentStep(given)).toBe(expected);
  });

  it.each([
    [1, 3, 'done', '✓'],
    [3, 3, 'active', '3'],
    [4, 3, 'todo', '4'],
    [5, 5, 'active', '5'],
    [4, 5, 'done', '✓'],
  ] as const)('step %i while %i is current: %s, badge %s', (step, current, kind, badge) => {
    expect(stepState(step, current)).toBe(kind);
    expect(stepBadge(step, current)).toBe(badge);
  });

  it.each([
    ['at step 3 with nothing yet', {}, true],
    ['the wizard hidden', { wizardShown: false }, false],
    ['a report already', { detectReport: detection() }, false],
    ['a scan error', { scanError: 'boom' }, false],
    ['a scan running', { scanning: true }, false],
    ['at step 2', { targetChosen: false }, false],
  ])('a scan is due: %s', (_name, patch, expected) => {
    expect(scanDue(state({ desktopState: signedInReport, wizardShown: true, targetChosen: true, ...patch }))).toBe(expected);
  });
});

describe('agents', () => {
  it.each([
    ['connected apps are never driven', ['codex', 'claude-desktop'], null, ['codex']],
    ['unknown ids are not driven', ['codex', 'aider'], null, ['codex']],
    ['found as an application', ['cursor', 'codex'], detection(agent('cursor', { foundVia: 'app' }), agent('codex', { foundVia: 'cli' })), ['codex']],
    ['found without saying how counts as an application', ['codex'], detection(agent('codex')), []],
    ['not in the report is not excluded', ['stella'], detection(agent('codex', { foundVia: 'app' })), ['stella']],
  ])('drivable: %s', (_name, ids, report, expected) => {
    expect(drivableAgents(ids, report)).toEqual(expected);
  });

  it.each([
    ['the editor', agent('cursor', { foundVia: 'app', version: '1.2', path: '/Applications/Cursor.app' }), 'the editor · /Applications/Cursor.app'],
    ['a version and a path', agent('codex', { foundVia: 'cli', version: '0.30.1', path: '/usr/bin/codex' }), '0.30.1 · /usr/bin/codex'],
    ['installed alone', agent('codex'), 'installed'],
    ['unavailable', agent('stella', { installed: false, unavailableReason: 'needs Linux', coverableWhenAbsent: 'x' }), 'needs Linux'],
    ['coverable without install', agent('claude-code', { installed: false, coverableWhenAbsent: 'hooks go into ~/.claude' }), 'not found by the scan · hooks go into ~/.claude'],
    ['nowhere', agent('codex', { installed: false }), 'not found on this machine'],
  ])('detection text: %s', (_name, given, expected) => {
    expect(detectionText(given)).toBe(expected);
  });

  it.each([
    ['installed', agent('codex'), true],
    ['absent but coverable', agent('codex', { installed: false, coverableWhenAbsent: 'x' }), true],
    ['absent', agent('codex', { installed: false }), false],
    ['installed but unavailable', agent('codex', { unavailableReason: 'too old' }), false],
  ])('selectable: %s', (_name, given, expected) => {
    expect(isSelectable(given)).toBe(expected);
  });

  it('ticks at first, and registers, only the agents that can be ticked, in catalogue order', () => {
    const report = detection(
      agent('stella'),
      agent('codex', { unavailableReason: 'too old for hooks' }),
      agent('cursor', { installed: false, coverableWhenAbsent: 'through the editor' }),
      agent('claude-code'),
    );
    expect(initiallyTicked(report)).toEqual(['claude-code', 'stella']);
    // A selection that still names an agent the scan no longer offers never sends it.
    expect(registrable(['stella', 'codex', 'cursor'], report)).toEqual(['cursor', 'stella']);
    expect(registrable(['codex'], report)).toEqual([]);
    expect(registrable(['codex'], null)).toEqual([]);
  });

  it('install hints cover the five agents in catalogue order', () => {
    expect(installHints()).toEqual([
      'npm i -g @anthropic-ai/claude-code',
      'npm i -g @openai/codex',
      'curl https://cursor.com/install -fsS | bash',
      'curl -fsSL https://stella.sh/install | sh',
      'https://claude.ai/download',
    ]);
  });

  it.each([
    ['transient without a copy', { sidecar_transient: true, bin_dir: null }, true],
    ['transient with a copy', { sidecar_transient: true, bin_dir: '/home/ada/.local/share/pellix/bin' }, false],
    ['not transient', { sidecar_transient: false, bin_dir: null }, false],
  ])('tools transient: %s', (_name, report, expected) => {
    expect(toolsTransient(report)).toBe(expected);
  });

  it.each([
    ['tick adds in catalogue order', ['codex'], 'cursor', true, ['codex', 'cursor']],
    ['re-ticking keeps its place', ['codex', 'stella'], 'claude-code', true, ['claude-code', 'codex', 'stella']],
    ['tick twice keeps one', ['codex'], 'codex', true, ['codex']],
    ['untick removes', ['codex', 'cursor'], 'codex', false, ['cursor']],
    ['tick on nothing', null, 'codex', true, ['codex']],
    ['an agent outside the catalogue goes last', ['wrapped-bot'], 'codex', true, ['codex', 'wrapped-bot']],
  ])('toggle: %s', (_name, ids, id, on, expected) => {
    expect(toggleId(ids, id, on)).toEqual(expected);
  });
});

describe('registering', () => {
  it.each([
    ['org and workspace', ['codex', 'cursor'], 'acme', 'core', { args: ['agent', 'enroll', '--org', 'acme', '--workspace', 'core', '--harness', 'codex,cursor'] }],
    ['nothing chosen', ['codex'], null, null, { args: ['agent', 'enroll', '--harness', 'codex'] }],
    ['a workspace alone', ['codex'], null, 'core', { args: ['agent', 'enroll', '--workspace', 'core', '--harness', 'codex'] }],
    ['an organization without a workspace', ['codex'], 'zeta', null, { error: 'pick a workspace in zeta first' }],
    ['no agent', [], 'acme', 'core', { error: 'pick at least one agent to register' }],
  ])('arguments: %s', (_name, ids, org, workspace, expected) => {
    expect(registerArgs(ids, org, workspace)).toEqual(expected);
  });

  it.each([
    ['nothing ticked', null, 'Yes, register agents with Pellix'],
    ['an empty selection', [], 'Yes, register agents with Pellix'],
    ['three agents', ['claude-code', 'codex', 'stella'], 'Yes, register Claude Code and Codex and stella with Pellix'],
  ])('button: %s', (_name, selection, expected) => {
    expect(registerButtonText(selection)).toBe(expected);
  });

  it.each([
    ['three lines and trailing blanks', 'warning: slow\nerror: no role\nerror: enroll refused\n\n  \n', 'error: enroll refused'],
    ['a blank line between', 'first\n\n  \n', 'first'],
    ['nothing', ' \n\n', null],
  ])('last error line: %s', (_name, stderr, expected) => {
    expect(lastErrorLine(stderr)).toBe(expected);
  });

  it.each([
    ['with an error stream', { code: 1, stderr: 'a\nb\n' }, 'b'],
    ['silent', { code: 3, stderr: '' }, 'pellix agent enroll exited 3 without a message'],
    ['no exit code', { code: null, stderr: '\n' }, 'pellix agent enroll exited ? without a message'],
  ])('failure detail: %s', (_name, outcome, expected) => {
    expect(registerFailureDetail(['agent', 'enroll', '--harness', 'codex'], outcome)).toBe(expected);
  });
});

describe('confirmation and first run', () => {
  it.each([
    ['both kinds', ['codex', 'claude-desktop'], 'wrapped agents are client-attested (the hooks the agents honour), and connected apps are checked on the server for the Pellix tools they call'],
    ['only a connected app', ['claude-desktop'], 'connected apps are checked on the server for the Pellix tools they call'],
    ['only wrapped agents', ['codex', 'cursor'], 'enforcement is client-attested (the hooks the agents honour)'],
    ['none', [], 'enforcement is client-attested (the hooks the agents honour)'],
  ])('enforcement: %s', (_name, ids, expected) => {
    expect(enforcementText(ids)).toBe(expected);
  });

  it.each([
    [true, 7420, 'running on 127.0.0.1:7420'],
    [false, 7420, 'not answering on 127.0.0.1:7420'],
  ])('collector up %s', (up, port, expected) => {
    expect(collectorLine(up, port)).toBe(expected);
  });

  it.each([
    ['acme', 'The saved session for acme has expired. '],
    [null, 'The saved session for your organization has expired. '],
  ])('expired session for %s', (org, expected) => {
    expect(expiredSessionText(org)).toBe(expected);
  });

  const found = detection(agent('cursor', { foundVia: 'app' }), agent('codex', { foundVia: 'cli' }));
  it.each([
    ['a connected app', 'claude-desktop', undefined, true, 'connected · reports when you use it', false],
    ['an editor found as an application', 'cursor', undefined, false, 'reports when you use the editor', false],
    ['recorded', 'codex', { ok: true, detail: 'ok', seq: 12 }, true, 'recorded · 12 events sealed', true],
    ['recorded without a count', 'codex', { ok: true, detail: 'ok' }, false, 'recorded · ? events sealed', true],
    ['failed', 'codex', { ok: false, detail: 'Stopped before it finished.' }, false, 'failed · Stopped before it finished.', true],
    ['while the prompt runs', 'codex', undefined, true, 'running…', true],
    ['ready', 'codex', undefined, false, 'ready', true],
  ])('first-run row: %s', (_name, id, result, connecting, text, tickable) => {
    expect(runRowText(id, found, result, connecting)).toBe(text);
    expect(runTickable(id, found)).toBe(tickable);
  });
});

describe('the service lists', () => {
  const orgsError = 'Pellix answered without a list of organizations. Try again, and update the app if it keeps happening.';
  const workspacesError = 'Pellix answered without a list of workspaces. Try again, and update the app if it keeps happening.';

  it('reads organizations, keeping only the three fields', () => {
    expect(readOrganizations({ organizations: [{ id: 'o1', slug: 'acme', name: 'Acme', role: 'admin' }] })).toEqual([
      { id: 'o1', slug: 'acme', name: 'Acme' },
    ]);
  });

  it.each([
    ['not an object', ['acme']],
    ['null', null],
    ['no list', { orgs: [] }],
    ['an element that is not an object', { organizations: ['acme'] }],
    ['an element without its id', { organizations: [{ slug: 'acme', name: 'Acme' }] }],
    ['a number for a name', { organizations: [{ id: 'o1', slug: 'acme', name: 3 }] }],
  ])('organizations: %s fails', (_name, answer) => {
    expect(() => readOrganizations(answer)).toThrow(orgsError);
  });

  it.each([
    ['read', { workspaces: [{ slug: 'core', name: 'Core' }] }, [{ slug: 'core', name: 'Core' }]],
    ['empty', { workspaces: [] }, []],
  ])('workspaces: %s', (_name, answer, expected) => {
    expect(readWorkspaces(answer)).toEqual(expected);
  });

  it.each([
    ['a list that is not an array', { workspaces: {} }],
    ['an element without a name', { workspaces: [{ slug: 'core' }] }],
  ])('workspaces: %s fails', (_name, answer) => {
    expect(() => readWorkspaces(answer)).toThrow(workspacesError);
  });

  it.each([
    ['401 Unauthorized', true],
    ['401: token expired', true],
    ['401', true],
    ['4010 things', false],
    ['HTTP 401 Unauthorized', false],
    ['500 server error', false],
  ])('"%s" means an expired sign-in: %s', (message, expected) => {
    expect(isExpiredSignIn(message)).toBe(expected);
  });
});
