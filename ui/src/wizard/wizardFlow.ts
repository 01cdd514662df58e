// What the setup wizard runs: the scan for agents, the registration, the first recorded run
// (also used by the agents panel), and the small moves between steps.

import { errorMessage } from '../bridge';
import { joinAgentNames } from '../catalogue';
import { exitCode } from '../format';
import type { Page } from '../page';
import { readDetectionReport, readVerificationReport, type VerificationReport } from '../reports';
import { selectedOrg, selectedWorkspace } from '../selection';
import { enrolledAgents } from '../state';
import {
  connectFailedText,
  drivableAgents,
  initiallyTicked,
  registerArgs,
  registerFailureDetail,
  registrable,
  scanDue,
  toggleId,
  verifyingLine,
} from './wizardRules';

export const SCAN_TIMEOUT_MS = 150_000;
export const VERIFY_TIMEOUT_MS = 240_000;

interface ScanBook {
  /** A scan was asked for and has not ended yet (set before `scanning` is). */
  starting: boolean;
  /** The error notice of the last failed scan, so Rescan can take back exactly that one. */
  scanError: string | null;
}

const books = new WeakMap<Page, ScanBook>();

function book(page: Page): ScanBook {
  let entry = books.get(page);
  if (!entry) {
    entry = { starting: false, scanError: null };
    books.set(page, entry);
  }
  return entry;
}

// ---------------------------------------------------------------------------------------------
// Scanning

/** Scans the machine for agents. It takes no action lock and sets no action. */
export async function startScan(page: Page): Promise<void> {
  const entry = book(page);
  if (entry.starting || page.state.scanning) return;
  entry.starting = true;
  page.update({ scanning: true });
  try {
    const outcome = await page.runner.run('pellix', ['agent', 'detect', '--json'], { timeoutMs: SCAN_TIMEOUT_MS });
    const report = readDetectionReport(outcome.stdout);
    if (!report) {
      throw new Error(outcome.stderr.trim() || `Scanning for agents exited ${exitCode(outcome.code)} without a report`);
    }
    page.update({
      detectReport: report,
      scanError: null,
      registerSelection: initiallyTicked(report),
    });
  } catch (error) {
    const message = errorMessage(error);
    const notice = `Could not scan for agents: ${message}`;
    entry.scanError = notice;
    page.update({ scanError: message, registerSelection: null, errorNotice: notice });
  } finally {
    entry.starting = false;
    page.update({ scanning: false });
  }
}

/** Starts a scan when the wizard stands at step 3 without a report or a scan error. */
export function scanIfDue(page: Page): void {
  if (!book(page).starting && scanDue(page.state)) void startScan(page);
}

/** Rescan: forgets the last report or failure, which starts a new scan. */
export function rescan(page: Page): void {
  const entry = book(page);
  if (entry.scanError !== null && page.state.errorNotice === entry.scanError) page.update({ errorNotice: null });
  entry.scanError = null;
  page.update({ detectReport: null, scanError: null });
  scanIfDue(page);
}

/** Starts a scan whenever the wizard reaches step 3 without one; returns the unsubscribe. */
export function watchScan(page: Page): () => void {
  const unsubscribe = page.subscribe(() => scanIfDue(page));
  scanIfDue(page);
  return unsubscribe;
}

// ---------------------------------------------------------------------------------------------
// Registering

/** Registers the ticked agents into the selected organization and workspace. */
export async function registerAgents(page: Page): Promise<void> {
  if (page.actionLock) return;
  const state = page.state;
  const ids = registrable(state.registerSelection, state.detectReport);
  page.update({ registerResult: null });
  const built = registerArgs(ids, selectedOrg(state), selectedWorkspace(state));
  if ('error' in built) {
    page.update({ errorNotice: built.error });
    return;
  }
  const { args } = built;
  await page.runAction('enroll', 'pellix', args, {
    onSuccess: () => {
      page.update({
        registerResult: { ok: true, detail: `Registered ${joinAgentNames(ids)} with Pellix.` },
        runSelection: drivableAgents(ids, page.state.detectReport),
      });
    },
    onFailure: (outcome) => {
      page.update({ registerResult: { ok: false, detail: registerFailureDetail(args, outcome) } });
    },
  });
}

export function setRegisterTicked(page: Page, id: string, on: boolean): void {
  page.update({ registerSelection: toggleId(page.state.registerSelection, id, on) });
}

// ---------------------------------------------------------------------------------------------
// The first recorded run

/**
 * Sends the connect prompt through each drivable agent, one after another: the given ones, else
 * the ticked ones, else the enrolled ones. Stop ends the running one and tries no further agent.
 * Started from an agent's row (`place`), a failure becomes the error notice, drawn in that row:
 * the wizard's list of results is not on that screen.
 */
export async function runVerification(page: Page, ids?: readonly string[], place: string | null = null): Promise<void> {
  const state = page.state;
  const agents = drivableAgents(ids ?? state.runSelection ?? enrolledAgents(state.desktopState), state.detectReport);
  if (agents.length === 0 || page.actionLock) return;
  page.actionLock = true;
  page.stopRequested = false;
  page.update({
    action: 'connect',
    actionPlace: place,
    errorNotice: null,
    statusNotice: null,
    output: [],
    ranOnce: true,
  });
  try {
    for (const id of agents) {
      if (page.stopRequested) break;
      page.appendOutput(verifyingLine(id));
      let result: VerificationReport;
      try {
        const outcome = await page.runner.run('pellix', ['agent', 'verify', '--harness', id, '--json'], {
          timeoutMs: VERIFY_TIMEOUT_MS,
          onLine: (line, stream) => page.appendOutput(line, stream === 'stderr'),
        });
        result = readVerificationReport(outcome);
      } catch (error) {
        result = { ok: false, detail: errorMessage(error) };
      }
      page.update({ verifyResults: { ...page.state.verifyResults, [id]: result } });
      if (place !== null && !result.ok && !page.stopRequested) page.update({ errorNotice: connectFailedText(id, result.detail) });
    }
  } finally {
    page.actionLock = false;
    page.update({ action: null });
    void page.refresh({ force: true, status: true });
  }
}

/** The first-run candidates with one agent ticked or unticked. */
export function setRunTicked(page: Page, candidates: readonly string[], id: string, on: boolean): void {
  page.update({ runSelection: toggleId(candidates, id, on) });
}

// ---------------------------------------------------------------------------------------------
// Moving between steps

/** Step 2's Continue. */
export function chooseTarget(page: Page): void {
  page.update({ targetChosen: true });
}

/** "change": back to step 2; the scan and the ticked agents stay. */
export function changeTarget(page: Page): void {
  page.update({ targetChosen: false });
}

/** Step 4's Continue. */
export function seeOutcome(page: Page): void {
  page.update({ outcomeSeen: true });
}

/** Finish or Skip for now: the status screen follows. */
export function leaveWizard(page: Page): void {
  page.update({ wizardShown: false });
}

export function chooseOrg(page: Page, org: string): void {
  page.update({ chosenOrg: org, chosenWorkspace: null });
}

/** Choosing the empty "Pick a workspace…" entry picks nothing. */
export function chooseWorkspace(page: Page, workspace: string): void {
  page.update({ chosenWorkspace: workspace === '' ? null : workspace });
}
