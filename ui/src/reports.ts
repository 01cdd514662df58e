// Readers of the tool's three JSON reports. Only the fields the page uses are read, each with
// its type checked: a report that fails its checks counts as absent, a field that fails its own
// check is dropped.

import { isKnownAgent } from './catalogue';
import { exitCode } from './format';

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

// ---------------------------------------------------------------------------------------------
// Status report (`agent status --json`)

export interface HookPresence {
  complete: boolean;
  present: string[];
  missing: string[];
}

export interface ClaudeDesktopPresence {
  present: boolean;
  foreignEnrollment: boolean;
  otherServerNames: string[];
}

export interface ServiceState {
  kind: string;
  installed: boolean;
  running: boolean | null;
  detail?: string;
}

export interface GatewayState {
  listening: boolean;
  port: number;
}

export interface ModelBaseUrl {
  harness: string;
  ours: boolean;
  shadowed: boolean;
}

export interface ModelCredential {
  harness: string;
  brokered: boolean;
  reason?: string;
}

export type Tier = 'observe' | 'harness' | 'gateway';

/** Whether the tool reached the service its sign-in names; sent by tools that check it. */
export interface ApiReach {
  url: string;
  reachable: boolean;
}

export interface StatusReport {
  enrolled: boolean;
  hooks?: HookPresence;
  codexHooks?: HookPresence;
  stellaHooks?: HookPresence;
  cursorHooks?: HookPresence;
  claudeDesktop?: ClaudeDesktopPresence;
  service?: ServiceState;
  gateway?: GatewayState;
  modelBaseUrls?: ModelBaseUrl[];
  modelCredentials?: ModelCredential[];
  tiers?: Record<string, Tier>;
  api?: ApiReach;
}

function readHookPresence(value: unknown): HookPresence | undefined {
  if (!isObject(value) || typeof value.complete !== 'boolean') return undefined;
  return { complete: value.complete, present: strings(value.present), missing: strings(value.missing) };
}

/** Cursor writes one presence per hook file; the valid ones are merged into one. */
function mergeCursorHooks(value: unknown): HookPresence | undefined {
  if (!Array.isArray(value)) return undefined;
  let first: HookPresence | undefined;
  const missing = new Set<string>();
  for (const entry of value) {
    const presence = readHookPresence(entry);
    if (!presence) continue;
    first ??= presence;
    for (const name of presence.missing) missing.add(name);
    for (const name of strings((entry as Json).failOpenEnforcement)) missing.add(name);
  }
  if (!first) return undefined;
  return {
    complete: missing.size === 0,
    present: first.present.filter((name) => !missing.has(name)),
    missing: [...missing],
  };
}

function readClaudeDesktop(value: unknown): ClaudeDesktopPresence | undefined {
  if (!isObject(value) || typeof value.present !== 'boolean') return undefined;
  return {
    present: value.present,
    foreignEnrollment: value.foreignEnrollment === true,
    otherServerNames: strings(value.otherServerNames),
  };
}

function readService(value: unknown): ServiceState | undefined {
  if (!isObject(value)) return undefined;
  const { kind, installed, running, detail } = value;
  if (typeof kind !== 'string' || typeof installed !== 'boolean') return undefined;
  if (typeof running !== 'boolean' && running !== null) return undefined;
  const service: ServiceState = { kind, installed, running };
  if (typeof detail === 'string') service.detail = detail;
  return service;
}

function readGateway(value: unknown): GatewayState | undefined {
  if (!isObject(value) || typeof value.listening !== 'boolean' || typeof value.port !== 'number') return undefined;
  return { listening: value.listening, port: value.port };
}

function readModelBaseUrls(value: unknown): ModelBaseUrl[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value
    .filter((item): item is Json => isObject(item) && typeof item.harness === 'string')
    .map((item) => ({ harness: item.harness as string, ours: item.ours === true, shadowed: isObject(item.shadowedBy) }));
}

function readModelCredentials(value: unknown): ModelCredential[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value
    .filter((item): item is Json => isObject(item) && typeof item.harness === 'string')
    .map((item) => {
      const credential: ModelCredential = { harness: item.harness as string, brokered: item.brokered === true };
      if (typeof item.reason === 'string') credential.reason = item.reason;
      return credential;
    });
}

const TIERS: readonly string[] = ['observe', 'harness', 'gateway'];

function readTiers(value: unknown): Record<string, Tier> | undefined {
  if (!isObject(value)) return undefined;
  const tiers: Record<string, Tier> = {};
  for (const [id, tier] of Object.entries(value)) {
    if (typeof tier === 'string' && TIERS.includes(tier)) tiers[id] = tier as Tier;
  }
  return tiers;
}

/** Reads the whole standard output of `agent status --json`; null when it is no report. */
function readApiReach(value: unknown): ApiReach | undefined {
  if (!isObject(value) || typeof value.reachable !== 'boolean') return undefined;
  return { url: typeof value.url === 'string' ? value.url : '', reachable: value.reachable };
}

export function readStatusReport(stdout: string): StatusReport | null {
  const doc = parseJson(stdout);
  if (!isObject(doc) || typeof doc.enrolled !== 'boolean') return null;
  const report: StatusReport = { enrolled: doc.enrolled };
  const fields = {
    hooks: readHookPresence(doc.hooks),
    codexHooks: readHookPresence(doc.codexHooks),
    stellaHooks: readHookPresence(doc.stellaHooks),
    cursorHooks: mergeCursorHooks(doc.cursorHooks),
    claudeDesktop: readClaudeDesktop(doc.claudeDesktop),
    service: readService(doc.service),
    gateway: readGateway(doc.gateway),
    modelBaseUrls: readModelBaseUrls(doc.modelBaseUrls),
    modelCredentials: readModelCredentials(doc.modelCredentials),
    tiers: readTiers(doc.tiers),
    api: readApiReach(doc.api),
  };
  for (const [key, value] of Object.entries(fields)) {
    if (value !== undefined) (report as unknown as Json)[key] = value;
  }
  return report;
}

// ---------------------------------------------------------------------------------------------
// Detection report (`agent detect --json`)

export interface DetectedAgent {
  harness: string;
  label: string;
  installed: boolean;
  enrolled: boolean;
  path?: string;
  version?: string;
  coverableWhenAbsent?: string;
  unavailableReason?: string;
  foundVia?: 'cli' | 'app';
}

export interface DetectionReport {
  enrolled: boolean;
  harnesses: DetectedAgent[];
  [other: string]: unknown;
}

const OPTIONAL_TEXTS = ['path', 'version', 'coverableWhenAbsent', 'unavailableReason'] as const;

function readDetectedAgent(value: unknown): DetectedAgent | null {
  if (!isObject(value)) return null;
  const { harness, label, installed, enrolled, foundVia } = value;
  if (typeof harness !== 'string' || typeof label !== 'string') return null;
  if (typeof installed !== 'boolean' || typeof enrolled !== 'boolean') return null;
  const agent: DetectedAgent = { harness, label, installed, enrolled };
  for (const key of OPTIONAL_TEXTS) {
    const text = value[key];
    if (text === undefined || text === null) continue;
    if (typeof text !== 'string') return null;
    agent[key] = text;
  }
  if (foundVia !== undefined && foundVia !== null) {
    if (foundVia !== 'cli' && foundVia !== 'app') return null;
    agent.foundVia = foundVia;
  }
  return agent;
}

/** Reads the whole standard output of `agent detect --json`; one malformed agent spoils it all. */
export function readDetectionReport(stdout: string): DetectionReport | null {
  const doc = parseJson(stdout);
  if (!isObject(doc) || typeof doc.enrolled !== 'boolean' || !Array.isArray(doc.harnesses)) return null;
  const agents: DetectedAgent[] = [];
  for (const element of doc.harnesses) {
    const agent = readDetectedAgent(element);
    if (!agent) return null;
    agents.push(agent);
  }
  return { ...doc, enrolled: doc.enrolled, harnesses: agents.filter((agent) => isKnownAgent(agent.harness)) };
}

// ---------------------------------------------------------------------------------------------
// Verification report (`agent verify --harness {id} --json`)

export interface VerificationReport {
  ok: boolean;
  detail: string;
  sessionId?: string;
  sessionUuid?: string;
  seq?: number;
}

/** Reads the last JSON line of a verification run, or words why there is none. */
export function readVerificationReport(outcome: { code: number | null; stdout: string; stderr: string }): VerificationReport {
  const lines = outcome.stdout.trim().split('\n');
  const last = [...lines].reverse().find((line) => line.startsWith('{'));
  const doc = last === undefined ? undefined : parseJson(last);
  if (isObject(doc) && typeof doc.ok === 'boolean' && typeof doc.detail === 'string') {
    const report: VerificationReport = { ok: doc.ok, detail: doc.detail };
    if (typeof doc.sessionId === 'string') report.sessionId = doc.sessionId;
    if (typeof doc.sessionUuid === 'string') report.sessionUuid = doc.sessionUuid;
    if (typeof doc.seq === 'number') report.seq = doc.seq;
    return report;
  }
  const stderr = outcome.stderr.trim();
  return { ok: false, detail: stderr || `Verifying the agent exited ${exitCode(outcome.code)} without a result` };
}
