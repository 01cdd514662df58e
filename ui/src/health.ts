// The rows of the panel "AI apps on this machine": every agent Pellix covers here, with its
// health, what it records and what it does not, and the one-line summary of the "Agents" row.
// Computed on every draw from the machine report, the tool's status report and the time.

import { AGENTS, isKnownAgent, type Agent } from './catalogue';
import { credentialFact, subscriptionLogin } from './credentials';
import { readableServerError } from './delivery';
import { parseTime, plural, relativeTime } from './format';
import type { DetectionReport, HookPresence, StatusReport } from './reports';
import { activeHost, collectorUp, type DesktopReport } from './state';
import { drivableAgents } from './wizard/wizardRules';

export type Health = 'healthy' | 'unknown' | 'idle' | 'pending' | 'degraded' | 'down' | 'not_wrapped';

export const HEALTH_LABELS: Readonly<Record<Health, string>> = {
  healthy: 'Healthy',
  unknown: 'Unknown',
  idle: 'Idle',
  pending: 'Sending',
  degraded: 'Needs attention',
  down: 'Collector down',
  not_wrapped: 'Not wrapped',
};

/** The order in which the summary line counts the wrapped agents. */
export const SUMMARY_ORDER: readonly Health[] = ['healthy', 'unknown', 'idle', 'pending', 'degraded', 'down'];

export type RecordTier = 'harness' | 'gateway';

export interface TierFacts {
  label: string;
  records: string;
  omits: string;
}

/** What each kind of agent records, and what it does not. */
export const TIERS: Readonly<Record<RecordTier, TierFacts>> = {
  harness: {
    label: 'Wrapped',
    records: 'Every action this agent takes, including the commands it runs and the files it changes.',
    omits: 'Pellix does not run this agent, so the record is what the agent reported. Remove its hooks and it stops reporting.',
  },
  gateway: {
    label: 'Connected',
    records: 'The Pellix tools this app calls, and the ones it was refused.',
    omits: "Not your prompts, not the model's replies, and nothing this app does through any other tool.",
  },
};

export type RowKind = 'harness' | 'connected' | 'custom';

export interface AgentRow {
  key: string;
  label: string;
  kind: RowKind;
  wrapped: boolean;
  health: Health;
  summary: string;
  details: string[];
  tier: RecordTier;
  tierLabel: string;
  records: string;
  omits: string;
  subscriptionLogin: boolean;
  /** The connect prompt can be sent through it (it has a command line here). */
  drivable: boolean;
}

export interface HealthVerdict {
  health: Health;
  summary: string;
}

/** What the health of a wrapped agent is computed from. */
export interface WrappedHealthInput {
  collectorUp: boolean;
  /** The agent's hook presence from the status report, when it gives one. */
  hooks: HookPresence | null;
  hooksUnknown: boolean;
  /** The collector's `last_seen_at` for this agent. */
  seen: unknown;
  /** The collector's own status: `last_ingest_at`, `spool_depth`, `last_error`, `last_refused_at`. */
  daemon: unknown;
  now: number;
}

const TEN_MINUTES_MS = 600_000;
const SEVEN_DAYS_MS = 604_800_000;

type Json = Record<string, unknown>;

function object(value: unknown): Json | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : null;
}

function objects(value: unknown): Json[] {
  return Array.isArray(value) ? value.map(object).filter((item): item is Json => item !== null) : [];
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** The health of a wrapped agent: the first rule that applies. */
export function wrappedHealth(input: WrappedHealthInput): HealthVerdict {
  const { now } = input;
  if (!input.collectorUp) return { health: 'down', summary: 'collector not answering' };
  if (input.hooks && !input.hooks.complete) {
    const missing = input.hooks.missing.length;
    return { health: 'degraded', summary: `${missing} hook${plural(missing)} missing` };
  }
  const daemon = object(input.daemon) ?? {};
  const ingest = parseTime(daemon.last_ingest_at);
  const spool = count(daemon.spool_depth);
  const lastError = text(daemon.last_error);
  if (lastError !== null && spool > 0) {
    const why = readableServerError(lastError);
    if (ingest !== null && now - ingest <= TEN_MINUTES_MS) return { health: 'pending', summary: `retrying: ${why}` };
    return { health: 'degraded', summary: `not sending: ${why}` };
  }
  const seenText = text(input.seen);
  if (seenText === null) return { health: 'idle', summary: 'wrapped · no runs recorded yet' };
  const seen = parseTime(seenText);
  const whenSeen = relativeTime(seenText, now);
  if (seen !== null && now - seen > SEVEN_DAYS_MS) return { health: 'idle', summary: `last run ${whenSeen}` };
  const refused = parseTime(daemon.last_refused_at);
  if (refused !== null && (ingest === null || ingest < refused)) {
    return { health: 'degraded', summary: 'events refused since the last delivery' };
  }
  const delivered = spool === 0 && ingest !== null && seen !== null && ingest >= seen;
  const clean = spool === 0 && lastError === null;
  if (delivered || clean) {
    if (input.hooksUnknown) return { health: 'unknown', summary: `hooks unknown; last run ${whenSeen}` };
    return { health: 'healthy', summary: `last run ${whenSeen} · delivered to Pellix` };
  }
  const stale = seen !== null && now - seen > TEN_MINUTES_MS;
  return { health: stale ? 'degraded' : 'pending', summary: 'recorded, waiting to send' };
}

function tierFields(tier: RecordTier): Pick<AgentRow, 'tier' | 'tierLabel' | 'records' | 'omits'> {
  const facts = TIERS[tier];
  return { tier, tierLabel: facts.label, records: facts.records, omits: facts.omits };
}

const VERSION_FIELDS: Readonly<Record<string, string>> = {
  'claude-code': 'claude_version',
  codex: 'codex_version',
  cursor: 'cursor_version',
  stella: 'stella_version',
};

const HOOK_FIELDS: Readonly<Record<string, 'hooks' | 'codexHooks' | 'cursorHooks' | 'stellaHooks'>> = {
  'claude-code': 'hooks',
  codex: 'codexHooks',
  cursor: 'cursorHooks',
  stella: 'stellaHooks',
};

function hookPresence(id: string, status: StatusReport | null): HookPresence | null {
  const field = Object.hasOwn(HOOK_FIELDS, id) ? HOOK_FIELDS[id] : undefined;
  return (field !== undefined ? status?.[field] : undefined) ?? null;
}

/** Everything the rules read from the reports, gathered once per draw. */
interface RowInputs {
  harnesses: string[];
  host: Json | null;
  up: boolean;
  daemon: Json | null;
  collectorAgents: Json[];
  status: StatusReport | null;
  detect: DetectionReport | null;
  now: number;
}

function collectorEntry(inputs: RowInputs, id: string): Json | undefined {
  return inputs.collectorAgents.find((entry) => entry.runtime === id);
}

/** A catalogue agent wrapped by hooks. */
function wrappedAgentRow(agent: Agent, inputs: RowInputs): AgentRow {
  const { host, status, now } = inputs;
  const details: string[] = [];
  const versionField = VERSION_FIELDS[agent.id];
  const version = versionField !== undefined ? text(host?.[versionField]) : null;
  if (version !== null) details.push(`${agent.name} ${version}`);
  const hooks = hookPresence(agent.id, status);
  if (hooks) details.push(hooks.complete ? 'hooks complete' : `hooks missing: ${hooks.missing.join(', ')}`);
  const credential = credentialFact(agent.id, status);
  if (credential !== null) details.push(credential);

  const entry = collectorEntry(inputs, agent.id);
  const base = {
    key: agent.id,
    label: agent.name,
    kind: 'harness' as const,
    details,
    ...tierFields('harness'),
    subscriptionLogin: subscriptionLogin(agent.id, status),
    drivable: drivableAgents([agent.id], inputs.detect).length > 0,
  };
  if (!inputs.harnesses.includes(agent.id)) {
    const summary = entry ? `not wrapped · last seen ${relativeTime(entry.last_seen_at, now)}` : 'not wrapped';
    return { ...base, wrapped: false, health: 'not_wrapped', summary };
  }
  const verdict = wrappedHealth({
    collectorUp: inputs.up,
    hooks,
    hooksUnknown: hooks === null,
    seen: entry?.last_seen_at,
    daemon: inputs.daemon,
    now,
  });
  return { ...base, wrapped: true, ...verdict };
}

/** The connected app served through the gateway. */
function gatewayRow(agent: Agent, inputs: RowInputs): AgentRow {
  const { status, now } = inputs;
  const connection = objects(inputs.daemon?.connected).find((entry) => entry.client === 'claude-ai');
  const app = status?.claudeDesktop ?? null;
  const details: string[] = [];
  if (connection) {
    const calls = count(connection.calls);
    details.push(`${calls} tool call${plural(calls)} through Pellix`);
    const refused = count(connection.refused);
    if (refused > 0) details.push(`${refused} refused by its mandate`);
  }
  const others = app?.otherServerNames.length ?? 0;
  if (others > 0) details.push(`${others} other MCP server${plural(others)} in this app that Pellix does not see`);
  const base = {
    key: agent.id,
    label: agent.name,
    kind: 'connected' as const,
    details,
    ...tierFields('gateway'),
    subscriptionLogin: false,
    drivable: false,
  };
  if (!inputs.harnesses.includes(agent.id)) return { ...base, wrapped: false, health: 'not_wrapped', summary: 'not connected' };
  let verdict: HealthVerdict;
  if (!inputs.up) {
    verdict = { health: 'down', summary: 'collector not answering, so this app has no Pellix tools' };
  } else if (app && !app.present) {
    verdict = {
      health: 'degraded',
      summary: app.foreignEnrollment
        ? 'an entry from an earlier enrollment is still in this app; reconnect it'
        : "connected, but the entry is missing from this app's config",
    };
  } else if (!connection) {
    verdict = { health: 'idle', summary: 'connected · no tool calls yet. Restart the app if you just connected it.' };
  } else if (!app) {
    verdict = { health: 'unknown', summary: `entry unknown; last tool call ${relativeTime(connection.last_seen_at, now)}` };
  } else {
    verdict = { health: 'healthy', summary: `last tool call ${relativeTime(connection.last_seen_at, now)}` };
  }
  return { ...base, wrapped: true, ...verdict };
}

/** An agent the collector knows that is not in the catalogue; it reports its own steps. */
function customRow(entry: Json, inputs: RowInputs): AgentRow {
  const key = text(entry.key) ?? String(entry.runtime);
  const verdict = wrappedHealth({
    collectorUp: true,
    hooks: null,
    hooksUnknown: false,
    seen: entry.last_seen_at,
    daemon: inputs.daemon,
    now: inputs.now,
  });
  return {
    key,
    label: text(entry.label) ?? key,
    kind: 'custom',
    wrapped: true,
    ...verdict,
    details: ['reports its own steps'],
    ...tierFields('harness'),
    subscriptionLogin: false,
    drivable: false,
  };
}

/**
 * One row per catalogue agent in catalogue order, then one per agent the collector knows that
 * the catalogue does not, in the collector's order. No report, no rows.
 */
export function agentRows(
  report: DesktopReport | null,
  statusReport: StatusReport | null,
  detectReport: DetectionReport | null,
  now: number,
): AgentRow[] {
  if (!report) return [];
  const host = activeHost(report);
  const up = collectorUp(report);
  const daemon = object(report.daemon);
  const inputs: RowInputs = {
    harnesses: Array.isArray(host?.harnesses) ? host.harnesses.filter((id): id is string => typeof id === 'string') : [],
    host,
    up,
    daemon,
    collectorAgents: objects(daemon?.agents).filter((entry) => typeof entry.runtime === 'string'),
    status: statusReport,
    detect: detectReport,
    now,
  };
  const rows = AGENTS.map((agent) => (agent.kind === 'gateway' ? gatewayRow(agent, inputs) : wrappedAgentRow(agent, inputs)));
  if (up) {
    for (const entry of inputs.collectorAgents) {
      if (!isKnownAgent(entry.runtime as string)) rows.push(customRow(entry, inputs));
    }
  }
  return rows;
}

/** The "Agents" row of the panel "This machine": how many are wrapped, then how they fare. */
export function agentsSummary(rows: readonly AgentRow[]): string {
  const wrapped = rows.filter((row) => row.wrapped);
  if (wrapped.length === 0) return 'no agents wrapped yet';
  const counts = SUMMARY_ORDER.map((health) => ({ health, n: wrapped.filter((row) => row.health === health).length }))
    .filter(({ n }) => n > 0)
    .map(({ health, n }) => `${n} ${HEALTH_LABELS[health].toLowerCase()}`);
  return [`${wrapped.length} agent${plural(wrapped.length)} wrapped`, ...counts].join(' · ');
}

/** The row's meta text: the summary and the details, without empty ones. */
export function metaText(row: AgentRow): string {
  return [row.summary, ...row.details].filter((part) => part !== '').join(' · ');
}

/** The words of a row's badge: an app that gets no hook is "Not connected" rather than wrapped. */
export function healthLabel(row: AgentRow): string {
  return row.health === 'not_wrapped' && row.kind === 'connected' ? 'Not connected' : HEALTH_LABELS[row.health];
}

/** The tier pill's tooltip: what the agent records, then what it does not. */
export function tierTooltip(row: AgentRow): string {
  return `${row.records} ${row.omits}`;
}

/** A row with buttons: catalogue agents only; others report their own steps. */
export function hasButtons(row: AgentRow): boolean {
  return row.kind !== 'custom' && isKnownAgent(row.key);
}
