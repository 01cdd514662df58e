// What the buttons of the agents panel and of "Tools out of date" run: de-register (or
// disconnect) one agent, register one more, move an agent to the user's subscription, and
// re-apply the hooks and the collector from this app.

import { agentName, isKnownAgent } from './catalogue';
import type { AgentRow } from './health';
import type { Page } from './page';
import { agentPlace, TOOLS_PLACE } from './places';
import { checkSignIn } from './serviceLists';
import { activeHost, type DesktopReport } from './state';
import { runVerification } from './wizard/wizardFlow';

export const REAPPLY_NOTICE = 'Hooks and the collector re-applied from this app.';

/** The key of an agent's two-step de-register confirmation. */
export function deregisterKey(id: string): string {
  return `dereg-${id}`;
}

function hostAgents(report: DesktopReport | null): string[] {
  const harnesses = activeHost(report)?.harnesses;
  return Array.isArray(harnesses) ? harnesses.filter((id): id is string => typeof id === 'string') : [];
}

export interface DeregisterPlan {
  args: string[];
  /** No other agent stays registered: the machine is unenrolled. */
  last: boolean;
  /** Reassigning changes the machine on the service, so the sign-in is checked first. */
  checkSignIn: boolean;
}

/** Unenrol when this is the last agent; otherwise reassign the machine to the ones that stay. */
export function deregisterPlan(report: DesktopReport | null, id: string): DeregisterPlan {
  const remaining = hostAgents(report).filter((other) => other !== id);
  if (remaining.length === 0) return { args: ['agent', 'unenroll', '--harness', id], last: true, checkSignIn: false };
  return { args: ['agent', 'reassign', '--harness', remaining.join(',')], last: false, checkSignIn: true };
}

/** A catalogue agent needs a live sign-in to be de-registered when others would stay registered. */
export function deregisterNeedsSignIn(report: DesktopReport | null, id: string, signedInAndLive: boolean): boolean {
  return isKnownAgent(id) && !signedInAndLive && !deregisterPlan(report, id).last;
}

export function deregisterNotice(id: string, last: boolean): string {
  const name = agentName(id);
  return last
    ? `${name} was the last wrapped agent: hooks, service and credentials removed.`
    : `${name} de-registered; its hooks are removed.`;
}

/** Reassigns the machine to its agents plus this one. */
export function registerOneArgs(report: DesktopReport | null, id: string): string[] {
  const agents = hostAgents(report).filter((other) => other !== id);
  return ['agent', 'reassign', '--harness', [...agents, id].join(',')];
}

export function registeredNotice(id: string): string {
  return `${agentName(id)} is now wrapped.`;
}

export function subscriptionArgs(id: string): string[] {
  return ['credential', 'login', '--harness', id];
}

export function subscriptionNotice(id: string): string {
  return `${agentName(id)} now uses your subscription through the gateway.`;
}

// ---------------------------------------------------------------------------------------------
// Flows

/** De-registers (or disconnects) one agent; the sign-in is checked first when others stay. */
export async function deregisterAgent(page: Page, id: string): Promise<void> {
  const plan = deregisterPlan(page.state.desktopState, id);
  const place = agentPlace(id);
  if (plan.checkSignIn && !(await checkSignIn(page, 'deregister', place))) return;
  await page.runAction('deregister', 'pellix', plan.args, {
    place,
    onSuccess: () => page.update({ statusNotice: deregisterNotice(id, plan.last) }),
  });
}

/** Opens the two-step confirmation of an agent's de-register. */
export function askToDeregister(page: Page, id: string): void {
  page.openConfirmation(deregisterKey(id));
}

/** The confirming click; one that comes too soon after the confirmation opened is ignored. */
export function confirmDeregister(page: Page, id: string): Promise<void> {
  if (!page.confirmationReady()) return Promise.resolve();
  return deregisterAgent(page, id);
}

/** Registers one more agent on this machine, after checking the sign-in. */
export async function registerAgent(page: Page, id: string): Promise<void> {
  const report = page.state.desktopState;
  if (!activeHost(report)) return;
  const args = registerOneArgs(report, id);
  const place = agentPlace(id);
  if (!(await checkSignIn(page, 'add', place))) return;
  await page.runAction('add', 'pellix', args, {
    place,
    onSuccess: () => page.update({ statusNotice: registeredNotice(id) }),
  });
}

/** Moves an agent's model login to the user's subscription, held by the gateway. */
export function useSubscription(page: Page, id: string): Promise<void> {
  return page.runAction('subscription', 'pellix', subscriptionArgs(id), {
    place: agentPlace(id),
    onSuccess: () => page.update({ statusNotice: subscriptionNotice(id) }),
  });
}

/** Sends the connect prompt through this one agent. */
export function runConnectPrompt(page: Page, id: string): Promise<void> {
  return runVerification(page, [id], agentPlace(id));
}

/** Writes the hooks and restarts the collector from this app's tools. */
export function reapplyTools(page: Page): Promise<void> {
  return page.runAction('reapply', 'pellix', ['agent', 'enroll'], {
    place: TOOLS_PLACE,
    onSuccess: () => page.update({ statusNotice: REAPPLY_NOTICE }),
  });
}

// ---------------------------------------------------------------------------------------------
// The buttons of one row

export interface RowContext {
  report: DesktopReport | null;
  /** The action now running, or null. */
  action: string | null;
  confirmStage: string | null;
  signedInAndLive: boolean;
}

export type RowControls =
  /** An agent outside the catalogue: a pill, no buttons. */
  | { kind: 'own-steps' }
  /** The confirmation is open: the confirming button and Cancel. */
  | { kind: 'confirm'; label: 'Confirm disconnect' | 'Confirm de-register'; disabled: boolean }
  | { kind: 'disconnect'; disabled: boolean; tooltip: string }
  | {
      kind: 'wrapped';
      subscription: boolean;
      busy: boolean;
      connectDisabled: boolean;
      deregisterDisabled: boolean;
      deregisterTooltip: string | null;
    }
  | { kind: 'register'; disabled: boolean; tooltip: string | null };

export const SIGN_IN_FIRST = 'Sign in first';
export const DISCONNECT_TOOLTIP = "Remove Pellix's entry from this app's settings";
export const SUBSCRIPTION_TOOLTIP = 'Sign in in your browser. The gateway holds the login, and the agent holds only a run token';
export const CONNECT_TOOLTIP = 'Send one small prompt and confirm it was recorded';

/**
 * Why a row's button cannot be pressed, when the row must say so in words: a tooltip on a
 * disabled button reaches neither the keyboard nor a screen reader.
 */
export function disabledReason(controls: RowControls): string | null {
  switch (controls.kind) {
    case 'register':
    case 'disconnect':
      return controls.disabled && controls.tooltip === SIGN_IN_FIRST ? SIGN_IN_FIRST : null;
    case 'wrapped':
      return controls.deregisterDisabled ? controls.deregisterTooltip : null;
    default:
      return null;
  }
}

/** Which buttons a row shows, and which of them can be pressed now. */
export function rowControls(row: AgentRow, context: RowContext): RowControls {
  if (row.kind === 'custom' || !isKnownAgent(row.key)) return { kind: 'own-steps' };
  const busy = context.action !== null;
  if (!row.wrapped) {
    return {
      kind: 'register',
      disabled: busy || !context.signedInAndLive,
      tooltip: context.signedInAndLive ? null : SIGN_IN_FIRST,
    };
  }
  const needsSignIn = deregisterNeedsSignIn(context.report, row.key, context.signedInAndLive);
  if (context.confirmStage === deregisterKey(row.key)) {
    return {
      kind: 'confirm',
      label: row.kind === 'connected' ? 'Confirm disconnect' : 'Confirm de-register',
      disabled: busy || needsSignIn,
    };
  }
  if (row.kind === 'connected') {
    return { kind: 'disconnect', disabled: busy || needsSignIn, tooltip: needsSignIn ? SIGN_IN_FIRST : DISCONNECT_TOOLTIP };
  }
  return {
    kind: 'wrapped',
    subscription: row.subscriptionLogin,
    busy,
    connectDisabled: busy || !row.drivable,
    deregisterDisabled: busy || needsSignIn,
    deregisterTooltip: needsSignIn ? SIGN_IN_FIRST : null,
  };
}
