// Removing Pellix from the machine: unenrol every agent through the tool, then the program's own
// local data; and the words of the removal and of the "not set up" screen.

import { errorMessage } from './bridge';
import { joinAgentNames } from './catalogue';
import { exitCode, plural } from './format';
import type { Page } from './page';
import { UNINSTALL_PLACE } from './places';
import { enrolledAgents, initialState, type AppState, type DesktopReport } from './state';

type Json = Record<string, unknown>;

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

/** What is left to do by hand once the program's part is done. */
export function finishingHint(platform: unknown): string {
  if (platform === 'macos') return 'Drag Pellix from Applications to the Trash to finish.';
  if (platform === 'windows') return 'Remove Pellix from Settings › Apps to finish.';
  return 'Remove the package (apt/dnf) or delete the AppImage to finish.';
}

export function pendingRevokeText(key: string): string {
  return `The revoke for ${key} did not reach Pellix, so the Runs page still lists this machine as active. Revoke it there.`;
}

export interface RemovalResult {
  removed: string[];
  left: string[];
  pendingRevokeKey: string | null;
}

/** Reads `remove_local_data`'s answer; missing lists count as empty. */
export function readRemovalResult(answer: unknown): RemovalResult {
  const result = typeof answer === 'object' && answer !== null ? (answer as Json) : {};
  const pending = typeof result.pending_revoke === 'object' && result.pending_revoke !== null ? (result.pending_revoke as Json) : null;
  return {
    removed: strings(result.removed),
    left: strings(result.left),
    pendingRevokeKey: pending && typeof pending.agent_key === 'string' ? pending.agent_key : null,
  };
}

/** The status notice after a removal. */
export function removalSummary(result: RemovalResult, hint: string): string {
  const pending = result.pendingRevokeKey !== null ? ` ${pendingRevokeText(result.pendingRevokeKey)}` : '';
  if (result.removed.length === 0 && result.left.length === 0) {
    return `Nothing of Pellix's was left on this machine.${pending} ${hint}`;
  }
  const count = result.removed.length;
  const head = `Removed ${count} item${plural(count)} from this machine.`;
  if (result.left.length === 0) return `${head}${pending} ${hint}`;
  return `${head} Still on this machine: ${result.left.join('. ')}.${pending} ${hint}`;
}

/** The question of the first confirmation step. */
export function uninstallQuestion(report: DesktopReport | null): string {
  const agents = enrolledAgents(report);
  return agents.length > 0
    ? `This de-registers every agent enrolled on this machine, including ${joinAgentNames(agents)}, and deletes the local event log. Sure?`
    : 'This removes the command line links, the local event log and your sign-in on this machine. Sure?';
}

/** The line about a revoke that may not have reached the service, when the screen should show one. */
export function notSetUpRevokeText(state: AppState): string | null {
  const revoked = state.desktopState?.host;
  if (revoked && typeof revoked === 'object' && typeof revoked.revoked_at === 'string') {
    return `This machine was unenrolled while offline. ${String(revoked.agent_key ?? '')} still shows as active on the Runs page until the revoke goes through: sign in and uninstall, or revoke it from the Runs page.`;
  }
  if (state.pendingRevokeKey === null) return null;
  const text = pendingRevokeText(state.pendingRevokeKey);
  return state.statusNotice?.includes(text) ? null : text;
}

/** "Yes, remove Pellix from this machine". */
export async function removeEverything(page: Page): Promise<void> {
  if (page.actionLock) return;
  page.actionLock = true;
  page.refresher.invalidate();
  page.update({
    action: 'uninstall',
    actionPlace: UNINSTALL_PLACE,
    errorNotice: null,
    statusNotice: null,
    output: [{ text: 'Removing Pellix from this machine', err: false }],
  });
  try {
    const outcome = await page.runner.run('pellix', ['agent', 'unenroll', '--all', '--purge'], {
      onLine: (line, stream) => page.appendOutput(line, stream === 'stderr'),
    });
    if (outcome.code !== 0) {
      throw new Error(
        `Unenrolling this machine could not finish (exit ${exitCode(outcome.code)}). Nothing else was removed. The output below says what is still in place.`,
      );
    }
    const result = readRemovalResult(await page.bridge.removeLocalData());
    page.appendOutputLines([
      ...result.removed.map((item) => ({ text: `removed ${item}`, err: false })),
      ...result.left.map((item) => ({ text: `left: ${item}`, err: true })),
    ]);
    const hint = finishingHint(page.state.desktopState?.platform);
    page.update({ pendingRevokeKey: result.pendingRevokeKey, statusNotice: removalSummary(result, hint) });
    if (result.left.length === 0) {
      page.update({ removed: true });
      page.showToast(`Pellix was removed from this machine. ${hint}`);
    }
  } catch (error) {
    page.update({ errorNotice: errorMessage(error) });
  } finally {
    page.actionLock = false;
    page.update({ action: null });
    void page.refresh({ force: true, status: true });
  }
}

/** "Set up again": back to the wizard with its fields as at start (a scan under way keeps running). */
export function setUpAgain(page: Page): void {
  const start = initialState();
  page.update({
    removed: false,
    wizardShown: true,
    targetChosen: start.targetChosen,
    detectReport: start.detectReport,
    scanError: start.scanError,
    registerSelection: start.registerSelection,
    registerResult: start.registerResult,
    outcomeSeen: start.outcomeSeen,
    runSelection: start.runSelection,
    verifyResults: start.verifyResults,
    ranOnce: start.ranOnce,
  });
}
