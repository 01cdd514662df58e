import { describe, expect, it } from 'vitest';
import {
  deregisterNeedsSignIn,
  disabledReason,
  DISCONNECT_TOOLTIP,
  deregisterNotice,
  deregisterPlan,
  registerOneArgs,
  rowControls,
  subscriptionArgs,
  type RowContext,
  type RowControls,
} from '../src/agentActions';
import type { AgentRow } from '../src/health';
import type { DesktopReport } from '../src/state';
import { enrolledReport } from './fixtures';

const withAgents = (harnesses: unknown[]): DesktopReport => enrolledReport({ host: { ...enrolledReport().host, harnesses } });

describe('de-registering one agent', () => {
  it.each<[string, unknown[], string, { args: string[]; last: boolean; checkSignIn: boolean }]>([
    ['the last agent is unenrolled, no sign-in needed', ['codex'], 'codex', { args: ['agent', 'unenroll', '--harness', 'codex'], last: true, checkSignIn: false }],
    ['one of two: the machine is reassigned to the other', ['codex', 'cursor'], 'codex', { args: ['agent', 'reassign', '--harness', 'cursor'], last: false, checkSignIn: true }],
    [
      'the others keep the host order, unknown ids included',
      ['stella', 'codex', 'aider', 'claude-desktop'],
      'codex',
      { args: ['agent', 'reassign', '--harness', 'stella,aider,claude-desktop'], last: false, checkSignIn: true },
    ],
    ['the gateway app alone', ['claude-desktop'], 'claude-desktop', { args: ['agent', 'unenroll', '--harness', 'claude-desktop'], last: true, checkSignIn: false }],
  ])('%s', (_name, harnesses, id, expected) => {
    expect(deregisterPlan(withAgents(harnesses), id)).toEqual(expected);
  });

  it('without an active host there is nothing left to reassign to', () => {
    expect(deregisterPlan(enrolledReport({ host: null }), 'codex').last).toBe(true);
  });

  it.each<[string, unknown[], boolean, boolean]>([
    ['others stay, not signed in', ['codex', 'cursor'], false, true],
    ['others stay, signed in', ['codex', 'cursor'], true, false],
    ['the last one, not signed in', ['codex'], false, false],
  ])('needs a sign-in: %s', (_name, harnesses, live, expected) => {
    expect(deregisterNeedsSignIn(withAgents(harnesses), 'codex', live)).toBe(expected);
  });

  it.each([
    ['codex', true, 'Codex was the last wrapped agent: hooks, service and credentials removed.'],
    ['claude-code', false, 'Claude Code de-registered; its hooks are removed.'],
  ])('notice for %s (last: %s)', (id, last, expected) => {
    expect(deregisterNotice(id, last)).toBe(expected);
  });
});

describe('registering one more agent and the subscription', () => {
  it.each<[string, unknown[], string[]]>([
    ['appended to the host agents', ['codex', 'cursor'], ['agent', 'reassign', '--harness', 'codex,cursor,stella']],
    ['alone when the host lists none', [], ['agent', 'reassign', '--harness', 'stella']],
    ['never twice', ['stella', 'codex'], ['agent', 'reassign', '--harness', 'codex,stella']],
  ])('%s', (_name, harnesses, expected) => {
    expect(registerOneArgs(withAgents(harnesses), 'stella')).toEqual(expected);
  });

  it('the subscription login', () => {
    expect(subscriptionArgs('codex')).toEqual(['credential', 'login', '--harness', 'codex']);
  });
});

describe('rowControls', () => {
  const row = (patch: Partial<AgentRow>): AgentRow =>
    ({ key: 'codex', kind: 'harness', wrapped: true, subscriptionLogin: false, drivable: true, ...patch }) as AgentRow;
  const context = (patch: Partial<RowContext> = {}): RowContext => ({
    report: withAgents(['codex', 'cursor', 'claude-desktop']),
    action: null,
    confirmStage: null,
    signedInAndLive: true,
    ...patch,
  });

  it.each<[string, AgentRow, RowContext, RowControls]>([
    ['a custom row', row({ kind: 'custom', key: 'aider' }), context(), { kind: 'own-steps' }],
    ['a harness row whose key the catalogue does not know', row({ key: 'aider' }), context(), { kind: 'own-steps' }],
    [
      'a wrapped agent, signed in',
      row({ subscriptionLogin: true }),
      context(),
      { kind: 'wrapped', subscription: true, busy: false, connectDisabled: false, deregisterDisabled: false, deregisterTooltip: null },
    ],
    [
      'a wrapped agent, not signed in, others stay',
      row({}),
      context({ signedInAndLive: false }),
      { kind: 'wrapped', subscription: false, busy: false, connectDisabled: false, deregisterDisabled: true, deregisterTooltip: 'Sign in first' },
    ],
    [
      'the last wrapped agent, not signed in',
      row({}),
      context({ signedInAndLive: false, report: withAgents(['codex']) }),
      { kind: 'wrapped', subscription: false, busy: false, connectDisabled: false, deregisterDisabled: false, deregisterTooltip: null },
    ],
    [
      'while an action runs',
      row({}),
      context({ action: 'reapply' }),
      { kind: 'wrapped', subscription: false, busy: true, connectDisabled: true, deregisterDisabled: true, deregisterTooltip: null },
    ],
    [
      'an agent the connect prompt cannot drive',
      row({ drivable: false }),
      context(),
      { kind: 'wrapped', subscription: false, busy: false, connectDisabled: true, deregisterDisabled: false, deregisterTooltip: null },
    ],
    ['its confirmation is open', row({}), context({ confirmStage: 'dereg-codex' }), { kind: 'confirm', label: 'Confirm de-register', disabled: false }],
    ["another row's confirmation is open", row({}), context({ confirmStage: 'dereg-cursor' }), expect.objectContaining({ kind: 'wrapped' }) as RowControls],
    [
      'the gateway app, signed in',
      row({ key: 'claude-desktop', kind: 'connected' }),
      context(),
      { kind: 'disconnect', disabled: false, tooltip: "Remove Pellix's entry from this app's settings" },
    ],
    [
      'the gateway app, not signed in',
      row({ key: 'claude-desktop', kind: 'connected' }),
      context({ signedInAndLive: false }),
      { kind: 'disconnect', disabled: true, tooltip: 'Sign in first' },
    ],
    [
      'the gateway confirmation, not signed in',
      row({ key: 'claude-desktop', kind: 'connected' }),
      context({ signedInAndLive: false, confirmStage: 'dereg-claude-desktop' }),
      { kind: 'confirm', label: 'Confirm disconnect', disabled: true },
    ],
    ['not wrapped, signed in', row({ key: 'stella', wrapped: false }), context(), { kind: 'register', disabled: false, tooltip: null }],
    ['not wrapped, not signed in', row({ key: 'stella', wrapped: false }), context({ signedInAndLive: false }), { kind: 'register', disabled: true, tooltip: 'Sign in first' }],
    ['not wrapped, an action runs', row({ key: 'stella', wrapped: false }), context({ action: 'add' }), { kind: 'register', disabled: true, tooltip: null }],
  ])('%s', (_name, givenRow, givenContext, expected) => {
    expect(rowControls(givenRow, givenContext)).toEqual(expected);
  });
});

describe('the reason a row gives in words', () => {
  it.each([
    ['register before a sign-in', { kind: 'register', disabled: true, tooltip: 'Sign in first' }, 'Sign in first'],
    ['register while busy', { kind: 'register', disabled: true, tooltip: null }, null],
    ['disconnect before a sign-in', { kind: 'disconnect', disabled: true, tooltip: 'Sign in first' }, 'Sign in first'],
    ['disconnect that can be pressed', { kind: 'disconnect', disabled: false, tooltip: DISCONNECT_TOOLTIP }, null],
    [
      'de-register before a sign-in',
      { kind: 'wrapped', subscription: false, busy: false, connectDisabled: false, deregisterDisabled: true, deregisterTooltip: 'Sign in first' },
      'Sign in first',
    ],
    [
      'de-register while busy',
      { kind: 'wrapped', subscription: false, busy: true, connectDisabled: true, deregisterDisabled: true, deregisterTooltip: null },
      null,
    ],
    ['the confirmation', { kind: 'confirm', label: 'Confirm de-register', disabled: true }, null],
  ] as Array<[string, RowControls, string | null]>)('%s', (_name, controls, expected) => {
    expect(disabledReason(controls)).toBe(expected);
  });
});
