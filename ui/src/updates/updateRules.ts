// The rules of the update flow: what a check found, what an automatic check does with it, the
// collector's line after an install, and when the prompt and the settings panel show.

import type { ServiceRestart, UpdatePolicy } from '../bridge';
import type { AppState, OutputLine } from '../state';

export const CHECK_TIMEOUT_MS = 30_000;
export const DOWNLOAD_TIMEOUT_MS = 1_800_000;
export const AUTO_CHECK_EVERY_MS = 3_600_000;
export const FOCUS_CHECK_AFTER_MS = 900_000;

export interface CheckResult {
  available: boolean;
  version?: string;
  currentVersion: string;
  body?: string;
  caption: string;
}

/** What a check yields, worded for the header; the running version stands in for a missing one. */
export function checkResult(found: { version: string; currentVersion: string; body?: string } | null, appVersion: string): CheckResult {
  if (found === null) return { available: false, currentVersion: appVersion, caption: `up to date (v${appVersion})` };
  return {
    available: true,
    version: found.version,
    currentVersion: found.currentVersion || appVersion,
    body: found.body,
    caption: `v${found.version} available`,
  };
}

export interface AutomaticFind {
  version: string;
  /** The version the page runs. */
  running: string;
  /** Offered, found by a manual check or installed while the page lives. */
  handled: boolean;
  /** The version of the update on offer now, if any. */
  offered: string | null;
  /** An install or a manual check runs. */
  paused: boolean;
}

/** Whether an update an automatic check found is offered, or its handle released. */
export function automaticVerdict(find: AutomaticFind): 'offer' | 'release' {
  const seen = find.version === find.running || find.handled || find.version === find.offered;
  return seen || find.paused ? 'release' : 'offer';
}

/** Whether the window gaining focus now calls for an automatic check. */
export function focusCheckDue(now: number, lastCheckBegan: number | null): boolean {
  return lastCheckBegan === null || now - lastCheckBegan >= FOCUS_CHECK_AFTER_MS;
}

/** The output line after restarting the collector on the new build, if there is anything to say. */
export function collectorRestartLine(restart: ServiceRestart): OutputLine | null {
  if (!restart.ok) {
    return {
      text: `The collector did not restart, so it runs the old build until you sign out or run pellix agent enroll: ${restart.error}`,
      err: true,
    };
  }
  return restart.outcome === 'restarted' ? { text: 'Restarted the collector on the new build.', err: false } : null;
}

/** The prompt shows the offer it was made for, and not while that install runs. */
export function promptShown(state: Pick<AppState, 'updatePrompt' | 'updateState' | 'action'>): boolean {
  const { updatePrompt, updateState, action } = state;
  return updatePrompt !== null && updatePrompt.version === updateState.offered?.version && action !== 'update';
}

/** The prompt's install button waits for any action and for a check. */
export function promptInstallDisabled(state: Pick<AppState, 'action' | 'checkingUpdates'>): boolean {
  return state.action !== null || state.checkingUpdates;
}

/** The settings panel: macOS only, once a policy has been read. */
export function updatesPanelShown(state: Pick<AppState, 'desktopState' | 'updatePolicy'>): boolean {
  return state.desktopState?.platform === 'macos' && state.updatePolicy !== null;
}

/** What stands in the way of installing without asking, when the user asked for it. */
export function shownBlocker(policy: UpdatePolicy): string | null {
  return policy.auto_update ? policy.blocker : null;
}
