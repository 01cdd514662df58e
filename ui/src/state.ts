// The one application state every screen reads, and the values derived from it on every draw.

import { isKnownAgent } from './catalogue';
import type { UpdatePolicy } from './bridge';
import type { DetectionReport, StatusReport, VerificationReport } from './reports';

// ---------------------------------------------------------------------------------------------
// The machine report of `desktop_state`. Members the program may leave out or set to null are
// optional here; readers check the types of what they use.

export interface HostRecord {
  agent_key?: unknown;
  org_slug?: unknown;
  workspace_slug?: unknown;
  host_status?: unknown;
  managed?: unknown;
  bundle?: { expires_at?: unknown; mode?: unknown; version?: unknown } | null;
  bundle_fetched_at?: unknown;
  port?: unknown;
  harnesses?: unknown;
  revoked_at?: unknown;
  [key: string]: unknown;
}

export interface SignInState {
  path?: string;
  logged_in?: boolean;
  org_slug?: string | null;
  workspace_slug?: string | null;
  api_url?: string;
  app_url?: string;
}

export interface DesktopReport {
  platform?: string;
  arch?: string;
  app_version?: string;
  config?: SignInState;
  host?: HostRecord | null;
  host_error?: string | null;
  host_path?: string;
  daemon?: unknown;
  log_path?: string;
  log_present?: boolean;
  sidecar_dir?: string | null;
  sidecar_transient?: boolean;
  bin_dir?: string | null;
  pellix_on_path?: string | null;
  kesto_on_path?: string | null;
  cli_install_dir?: string;
  cli_links_present?: boolean | null;
  cli_install?: Record<string, unknown>;
  /** The collector's port is held by another account of this machine, which was sent nothing. */
  daemon_port_other_user?: boolean;
  /** Why desktop.json must not be changed (it is damaged), naming it; null when it is sound. */
  settings_error?: string | null;
  [key: string]: unknown;
}

/** A `desktop_state` answer is usable when it is an object. */
export function asDesktopReport(answer: unknown): DesktopReport {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) {
    throw new Error('desktop_state answered without a report');
  }
  return answer as DesktopReport;
}

// ---------------------------------------------------------------------------------------------
// Derived values

function hostObject(report: DesktopReport | null): HostRecord | null {
  const host = report?.host;
  return typeof host === 'object' && host !== null && !Array.isArray(host) ? host : null;
}

/** The report's host when it has not been revoked. */
export function activeHost(report: DesktopReport | null): HostRecord | null {
  const host = hostObject(report);
  return host && (host.revoked_at === undefined || host.revoked_at === null) ? host : null;
}

/** The report's host when it carries a revocation time. */
export function revokedHost(report: DesktopReport | null): HostRecord | null {
  const host = hostObject(report);
  return host && typeof host.revoked_at === 'string' ? host : null;
}

/** The active host's agents that the catalogue knows, in the host's order. */
export function enrolledAgents(report: DesktopReport | null): string[] {
  const harnesses = activeHost(report)?.harnesses;
  if (!Array.isArray(harnesses)) return [];
  return harnesses.filter((id): id is string => typeof id === 'string' && isKnownAgent(id));
}

export function signedIn(report: DesktopReport | null): boolean {
  return report?.config?.logged_in === true;
}

export function collectorUp(report: DesktopReport | null): boolean {
  return report?.daemon !== undefined && report?.daemon !== null;
}

/** Whether the collector's port belongs to another account of this machine. */
export function collectorPortTaken(report: DesktopReport | null): boolean {
  return report?.daemon_port_other_user === true;
}

// ---------------------------------------------------------------------------------------------
// Application state

export type InteractiveAction = 'signin' | 'signup' | 'connect' | 'subscription';
export type ActionName =
  | InteractiveAction
  | 'signout'
  | 'enroll'
  | 'apply'
  | 'deregister'
  | 'add'
  | 'reapply'
  | 'uninstall'
  | 'cli'
  | 'cli-remove'
  | 'update';

const INTERACTIVE: readonly string[] = ['signin', 'signup', 'connect', 'subscription'];

/** Actions that wait for the user in a browser or on an agent. */
export function isInteractive(action: ActionName | null): boolean {
  return action !== null && INTERACTIVE.includes(action);
}

export interface OutputLine {
  text: string;
  err: boolean;
}

/**
 * A line as the output panel holds it. Ids grow with every line the page receives and are never
 * reused, so a line keeps its drawing for as long as it is shown.
 */
export interface NumberedLine extends OutputLine {
  id: number;
}

export const OUTPUT_LINE_LIMIT = 2000;

/**
 * Appends lines to the output panel, keeping only the last 2000. The new lines are numbered
 * `firstId`, `firstId + 1`, … in order, counting those that fall off at once too.
 */
export function appendLines(output: readonly NumberedLine[], lines: readonly OutputLine[], firstId: number): NumberedLine[] {
  const fresh = Math.min(lines.length, OUTPUT_LINE_LIMIT);
  const kept = Math.min(output.length, OUTPUT_LINE_LIMIT - fresh);
  const joined = output.slice(output.length - kept);
  for (let i = lines.length - fresh; i < lines.length; i++) {
    const line = lines[i]!;
    joined.push({ text: line.text, err: line.err, id: firstId + i });
  }
  return joined;
}

export interface Organization {
  id: string;
  slug: string;
  name: string;
}

export interface Workspace {
  slug: string;
  name: string;
}

export type CollectorLog = { text: string } | { error: string };

/** An offer of the updater: what the header and the prompt show of it. */
export interface UpdateHandle {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

export interface UpdateState {
  caption: string | null;
  offered: UpdateHandle | null;
  /** The caption is an automatic check's failure, which the user may put away. */
  dismissable?: boolean;
}

export interface AppState {
  desktopState: DesktopReport | null;
  agentStatus: StatusReport | null;
  action: ActionName | null;
  output: NumberedLine[];
  errorNotice: string | null;
  statusNotice: string | null;
  /** Where the running action was started (`places.ts`); null for none or the page as a whole. */
  actionPlace: string | null;
  /** Where the action that put up the error notice was started; the notice is drawn there too. */
  noticePlace: string | null;
  /** Why the service could not be reached on the last try, or null once it answered. */
  serviceUnreachable: string | null;
  toast: string | null;
  sessionExpired: boolean;
  organizations: Organization[] | null;
  workspaces: Workspace[] | null;
  listFailed: { orgs: boolean; workspaces: boolean };
  chosenOrg: string | null;
  chosenWorkspace: string | null;
  wizardShown: boolean | null;
  confirmStage: string | null;
  removed: boolean;
  pendingRevokeKey: string | null;
  collectorLog: CollectorLog | null;
  /** The workspace panel's "also make it the CLI default" box; ticked at start. */
  alsoDefault: boolean;

  // the update flow
  updateState: UpdateState;
  updatePrompt: { version: string; currentVersion: string; handle: UpdateHandle } | null;
  updatePolicy: UpdatePolicy | null;
  checkingUpdates: boolean;
  autoInstallingVersion: string | null;
  installedVersion: string | null;

  // the setup wizard
  targetChosen: boolean;
  detectReport: DetectionReport | null;
  scanning: boolean;
  scanError: string | null;
  registerSelection: string[] | null;
  registerResult: { ok: boolean; detail: string } | null;
  outcomeSeen: boolean;
  runSelection: string[] | null;
  verifyResults: Record<string, VerificationReport>;
  ranOnce: boolean;
}

export function initialState(): AppState {
  return {
    desktopState: null,
    agentStatus: null,
    action: null,
    output: [],
    errorNotice: null,
    statusNotice: null,
    actionPlace: null,
    noticePlace: null,
    serviceUnreachable: null,
    toast: null,
    sessionExpired: false,
    organizations: null,
    workspaces: null,
    listFailed: { orgs: false, workspaces: false },
    chosenOrg: null,
    chosenWorkspace: null,
    wizardShown: null,
    confirmStage: null,
    removed: false,
    pendingRevokeKey: null,
    collectorLog: null,
    alsoDefault: true,

    updateState: { caption: null, offered: null },
    updatePrompt: null,
    updatePolicy: null,
    checkingUpdates: false,
    autoInstallingVersion: null,
    installedVersion: null,

    targetChosen: false,
    detectReport: null,
    scanning: false,
    scanError: null,
    registerSelection: null,
    registerResult: null,
    outcomeSeen: false,
    runSelection: null,
    verifyResults: {},
    ranOnce: false,
  };
}
