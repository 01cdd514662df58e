// The setup wizard's rules: which step is current, which agents a first run can drive, the
// texts of detection and enforcement, the registration arguments and the readers of the
// service's organization and workspace lists.

import { AGENTS, agentName, catalogueSorted, findAgent, joinAgentNames } from '../catalogue';
import { commandName, exitCode } from '../format';
import type { DetectedAgent, DetectionReport, VerificationReport } from '../reports';
import { signedInAndLive, type ArgsResult } from '../selection';
import { activeHost, type AppState, type Organization, type Workspace } from '../state';

export type StepNumber = 1 | 2 | 3 | 4 | 5;
export type StepState = 'active' | 'done' | 'todo';

export const STEP_TITLES: Readonly<Record<StepNumber, string>> = {
  1: 'Authenticate with Pellix',
  2: 'Select an organization and workspace',
  3: 'Register the agents on this machine',
  4: 'Confirmation',
  5: 'Record a first run',
};

export type StepInputs = Pick<AppState, 'desktopState' | 'sessionExpired' | 'targetChosen' | 'outcomeSeen'>;

/** 1 until signed in and live; then 2 or 3 without an enrolment, 4 or 5 with one. */
export function currentStep(state: StepInputs): StepNumber {
  if (!signedInAndLive(state)) return 1;
  if (!activeHost(state.desktopState)) return state.targetChosen ? 3 : 2;
  return state.outcomeSeen ? 5 : 4;
}

export function stepState(step: StepNumber, current: StepNumber): StepState {
  if (step === current) return 'active';
  return step < current ? 'done' : 'todo';
}

/** The round badge: a tick for a done step, else its number; the last one always shows its number. */
export function stepBadge(step: StepNumber, current: StepNumber): string {
  return step !== 5 && step < current ? '✓' : String(step);
}

/** A scan is due: the wizard stands at step 3 with no report, no scan error and no scan running. */
export function scanDue(state: StepInputs & Pick<AppState, 'wizardShown' | 'detectReport' | 'scanError' | 'scanning'>): boolean {
  return (
    state.wizardShown === true &&
    currentStep(state) === 3 &&
    state.detectReport === null &&
    state.scanError === null &&
    !state.scanning
  );
}

// ---------------------------------------------------------------------------------------------
// Agents

/**
 * Of the given ids, the wrapped agents a first run can drive through their command line. An
 * agent the scan found other than as a command line tool reports when it is used instead.
 */
export function drivableAgents(ids: readonly string[], report: DetectionReport | null): string[] {
  return ids.filter((id) => {
    if (findAgent(id)?.kind !== 'harness') return false;
    const entry = report?.harnesses.find((agent) => agent.harness === id);
    return entry === undefined || entry.foundVia === 'cli';
  });
}

/** An agent can be ticked for registration when it is usable and installed or coverable without install. */
export function isSelectable(agent: DetectedAgent): boolean {
  return agent.unavailableReason === undefined && (agent.installed || agent.coverableWhenAbsent !== undefined);
}

/** What the scan found of one agent, as its row shows it. */
export function detectionText(agent: DetectedAgent): string {
  if (agent.installed) {
    const found = agent.foundVia === 'app' ? 'the editor' : (agent.version ?? 'installed');
    return agent.path !== undefined ? `${found} · ${agent.path}` : found;
  }
  if (agent.unavailableReason !== undefined) return agent.unavailableReason;
  if (agent.coverableWhenAbsent !== undefined) return `not found by the scan · ${agent.coverableWhenAbsent}`;
  return 'not found on this machine';
}

export const INSTALL_HINTS: Readonly<Record<string, string>> = {
  'claude-code': 'npm i -g @anthropic-ai/claude-code',
  codex: 'npm i -g @openai/codex',
  cursor: 'curl https://cursor.com/install -fsS | bash',
  stella: 'curl -fsSL https://stella.sh/install | sh',
  'claude-desktop': 'https://claude.ai/download',
};

/** The install hint of every catalogue agent, in catalogue order. */
export function installHints(): string[] {
  return AGENTS.map((agent) => INSTALL_HINTS[agent.id] ?? agent.id);
}

/** The scan report shows no agent installed. */
export function noneInstalled(report: DetectionReport): boolean {
  return report.harnesses.every((agent) => !agent.installed);
}

/** The tools run from a place that goes away (a disk image, an AppImage mount). */
export function toolsTransient(report: { sidecar_transient?: boolean; bin_dir?: string | null } | null): boolean {
  return report?.sidecar_transient === true && (report.bin_dir === null || report.bin_dir === undefined);
}

export function transientText(platform: string | undefined): string {
  return platform === 'macos'
    ? 'Pellix is running from the disk image (or where it was downloaded). Move it to Applications and open it again, or keep a copy of the tools.'
    : 'Pellix is running from the AppImage mount. Install the .deb or .rpm, or keep a copy of the tools.';
}

/** Adds or removes one id; the selection stays in catalogue order, whatever the clicks. */
export function toggleId(ids: readonly string[] | null, id: string, on: boolean): string[] {
  const without = (ids ?? []).filter((other) => other !== id);
  return catalogueSorted(on ? [...without, id] : without);
}

/** What a scan ticks at first: the installed agents that can be registered. */
export function initiallyTicked(report: DetectionReport): string[] {
  return catalogueSorted(report.harnesses.filter((agent) => agent.installed && isSelectable(agent)).map((agent) => agent.harness));
}

/** The ticked agents a registration may name: those the scan still offers for ticking. */
export function registrable(selection: readonly string[] | null, report: DetectionReport | null): string[] {
  const offered = new Set(report?.harnesses.filter(isSelectable).map((agent) => agent.harness) ?? []);
  return catalogueSorted((selection ?? []).filter((id) => offered.has(id)));
}

export function registerButtonText(selection: readonly string[] | null): string {
  const ids = selection ?? [];
  return `Yes, register ${ids.length > 0 ? joinAgentNames(ids) : 'agents'} with Pellix`;
}

/** The arguments of a registration, or why it cannot start. */
export function registerArgs(ids: readonly string[], org: string | null, workspace: string | null): ArgsResult {
  if (org !== null && workspace === null) return { error: `pick a workspace in ${org} first` };
  if (ids.length === 0) return { error: 'pick at least one agent to register' };
  const args = ['agent', 'enroll'];
  if (org !== null) args.push('--org', org);
  if (workspace !== null) args.push('--workspace', workspace);
  args.push('--harness', ids.join(','));
  return { args };
}

/** The last non-empty line of a tool's error stream, or null when it said nothing. */
export function lastErrorLine(stderr: string): string | null {
  const lines = stderr
    .trim()
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  return lines.length > 0 ? (lines[lines.length - 1] as string) : null;
}

/** Why a registration failed, as its failure box says it. */
export function registerFailureDetail(args: readonly string[], outcome: { code: number | null; stderr: string }): string {
  return lastErrorLine(outcome.stderr) ?? `${commandName(args)} exited ${exitCode(outcome.code)} without a message`;
}

// ---------------------------------------------------------------------------------------------
// Confirmation and first run

/** How the host's agents are held to the policy, by the kinds of its known agents. */
export function enforcementText(ids: readonly string[]): string {
  const kinds = new Set(ids.map((id) => findAgent(id)?.kind).filter((kind) => kind !== undefined));
  if (kinds.has('harness') && kinds.has('gateway')) {
    return 'wrapped agents are client-attested (the hooks the agents honour), and connected apps are checked on the server for the Pellix tools they call';
  }
  if (kinds.has('gateway')) return 'connected apps are checked on the server for the Pellix tools they call';
  return 'enforcement is client-attested (the hooks the agents honour)';
}

export function collectorLine(up: boolean, port: unknown): string {
  const where = `127.0.0.1:${String(port ?? '?')}`;
  return up ? `running on ${where}` : `not answering on ${where}`;
}

export function expiredSessionText(org: string | null | undefined): string {
  return `The saved session for ${typeof org === 'string' && org !== '' ? org : 'your organization'} has expired. `;
}

/** The agents a first run offers: the drivable ones of the run selection, else of the enrolled agents. */
export function runCandidates(
  runSelection: readonly string[] | null,
  enrolled: readonly string[],
  report: DetectionReport | null,
): string[] {
  return drivableAgents(runSelection ?? enrolled, report);
}

/** Found only as an application: it reports when the editor is used. */
export function foundAsApp(id: string, report: DetectionReport | null): boolean {
  const entry = report?.harnesses.find((agent) => agent.harness === id);
  return entry !== undefined && entry.foundVia !== 'cli';
}

/** A first-run row offers a tick box unless the agent is a connected app or found only as an application. */
export function runTickable(id: string, report: DetectionReport | null): boolean {
  return findAgent(id)?.kind !== 'gateway' && !foundAsApp(id, report);
}

/** The meta text of one agent of the first-run step. */
export function runRowText(
  id: string,
  report: DetectionReport | null,
  result: VerificationReport | undefined,
  connecting: boolean,
): string {
  if (findAgent(id)?.kind === 'gateway') return 'connected · reports when you use it';
  if (foundAsApp(id, report)) return 'reports when you use the editor';
  if (result) return result.ok ? `recorded · ${result.seq ?? '?'} events sealed` : `failed · ${result.detail}`;
  return connecting ? 'running…' : 'ready';
}

/** A connect prompt sent from an agent's row that was not recorded: what failed and what next. */
export function connectFailedText(id: string, detail: string): string {
  const reason = detail.trim().replace(/\.$/, '') || 'no reason given';
  return `The connect prompt through ${agentName(id)} was not recorded: ${reason}. Fix that, then Run connect prompt again.`;
}

export function verifyingLine(id: string): string {
  return `Verifying ${agentName(id)}`;
}

// ---------------------------------------------------------------------------------------------
// The service's lists

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function readList<T>(answer: unknown, key: string, fields: readonly string[]): T[] {
  const fail = (): never => {
    throw new Error(`Pellix answered without a list of ${key}. Try again, and update the app if it keeps happening.`);
  };
  if (!isObject(answer)) return fail();
  const list = answer[key];
  if (!Array.isArray(list)) return fail();
  return list.map((item: unknown) => {
    if (!isObject(item) || fields.some((field) => typeof item[field] !== 'string')) return fail();
    return Object.fromEntries(fields.map((field) => [field, item[field]])) as T;
  });
}

export function readOrganizations(answer: unknown): Organization[] {
  return readList<Organization>(answer, 'organizations', ['id', 'slug', 'name']);
}

export function readWorkspaces(answer: unknown): Workspace[] {
  return readList<Workspace>(answer, 'workspaces', ['slug', 'name']);
}

/** The service refused the stored sign-in. */
export function isExpiredSignIn(message: string): boolean {
  return /^401\b/.test(message);
}
