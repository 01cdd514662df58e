// The words of the panel "This machine": policy, collector, service, gateway, refused events,
// the sign-in row and the workspace address. Each is computed from the report at the time of the draw.

import { plural, relativeTime } from './format';
import type { ServiceState, StatusReport } from './reports';
import type { DesktopReport, HostRecord } from './state';

type Json = Record<string, unknown>;

function object(value: unknown): Json | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : null;
}

const MODE_LIMIT = 64;

/** What a policy mode means; an unexpected one is shown, cut to 64 characters, instead of failing. */
export function policyText(mode: unknown): string {
  if (mode === 'observe') {
    return 'observe: Pellix records what the policy would decide on a governed call and lets it go ahead. Budget and model limits still apply to model calls routed through Pellix.';
  }
  if (mode === 'enforce') {
    return 'enforce: the policy can deny a governed call or ask first. Budget and model limits also apply to model calls routed through Pellix.';
  }
  let value: string;
  if (mode === undefined || mode === null) value = 'not set';
  else if (typeof mode === 'string' && /^[\x21-\x7e]+$/.test(mode)) value = mode;
  else value = JSON.stringify(mode);
  if (value.length > MODE_LIMIT) value = `${value.slice(0, MODE_LIMIT)}...`;
  return `unknown policy mode: ${value}`;
}

/** "policy v{version}, fetched {when}". */
export function bundleText(host: HostRecord, now: number): string {
  const bundle = object(host.bundle) ?? {};
  return `policy v${String(bundle.version ?? '')}, fetched ${relativeTime(host.bundle_fetched_at, now)}`;
}

export function hostStatusText(host: HostRecord): string {
  return `${String(host.host_status ?? '')}${host.managed === true ? ', managed' : ''}`;
}

/** The service line of the status report's `service`. */
export function serviceLine(service: ServiceState): string {
  let state: string;
  if (service.running === null) state = service.detail !== undefined ? `state unknown: ${service.detail}` : 'state unknown';
  else if (service.running) state = 'running';
  else state = service.installed ? 'installed, stopped' : 'not installed';
  return `${service.kind} ${state}`;
}

/**
 * The "Collector" row: uptime, spool and last delivery when it answers; the service line after it.
 * `portTaken`: another account of this machine holds the collector's port.
 */
export function collectorText(
  host: HostRecord,
  daemon: unknown,
  status: StatusReport | null,
  now: number,
  portTaken = false,
): string {
  const port = String(host.port ?? '');
  const collector = object(daemon);
  let line: string;
  if (collector) {
    const uptime = typeof collector.uptime_s === 'number' ? String(collector.uptime_s) : '?';
    const spool = typeof collector.spool_depth === 'number' ? collector.spool_depth : 0;
    line = `up ${uptime}s on 127.0.0.1:${port}, ${spool} events waiting to send, last sent ${relativeTime(collector.last_ingest_at, now)}`;
  } else if (portTaken) {
    line =
      `not answering: another account on this machine holds 127.0.0.1:${port}, so Pellix sent it nothing. ` +
      'Have that program stopped (an administrator can find it with "sudo ss -ltnp"), then restart the collector';
  } else {
    line = `not answering on 127.0.0.1:${port}`;
  }
  return status?.service ? `${line} · ${serviceLine(status.service)}` : line;
}

/** " {n} refused event{s} held. …" after the delivery summary; empty without refused events. */
export function refusedText(daemon: unknown, now: number): string {
  const refused = object(object(daemon)?.refused);
  const total = typeof refused?.total === 'number' ? refused.total : 0;
  if (!refused || total === 0) return '';
  const held = `${total} refused event${plural(total)} held`;
  const retryable = refused.retryable;
  if (retryable === 0 || refused.next_retry_at === null) return ` ${held}. None can be sent again.`;
  const next = typeof refused.next_retry_at === 'string' ? Date.parse(refused.next_retry_at) : Number.NaN;
  const wait = next - now;
  let when: string;
  if (Number.isNaN(wait) || wait <= 60_000) when = 'within a minute';
  else if (wait < 3_600_000) when = `in ${Math.ceil(wait / 60_000)}m`;
  else when = `in ${Math.ceil(wait / 3_600_000)}h`;
  return ` ${held}. The next retry of ${String(retryable)} is ${when}.`;
}

/** The "Gateway" row: the model proxy, then each of the host's agents with its tier. */
export function gatewayLine(host: HostRecord, status: StatusReport | null, up: boolean): string {
  let line: string;
  if (status?.gateway) {
    line = status.gateway.listening ? `model proxy listening on 127.0.0.1:${status.gateway.port}` : 'model proxy not listening';
  } else {
    line = status === null || !up ? 'model proxy unknown' : 'not available on this build';
  }
  const ids = Array.isArray(host.harnesses) ? host.harnesses.filter((id): id is string => typeof id === 'string') : [];
  if (ids.length === 0) return line;
  const tiers = ids.map((id) => {
    const tier = status === null || !up ? 'unknown' : (status.tiers?.[id] ?? 'no run yet');
    return `${id}: ${tier}`;
  });
  return `${line}; ${tiers.join(', ')}`;
}

/** The "Signed in" row. */
export function signedInText(report: DesktopReport | null, sessionExpired: boolean): string {
  const config = report?.config;
  if (config?.logged_in === true && !sessionExpired) {
    return `${config.org_slug ?? '—'} · CLI default workspace ${config.workspace_slug ?? '—'}`;
  }
  return sessionExpired ? 'session expired (sign in to change the workspace)' : 'not signed in';
}

/** The web app's page of the host's workspace; null before the first report or without a host. */
export function workspaceAddress(report: DesktopReport | null, host: HostRecord | null): string | null {
  if (report === null || host === null) return null;
  const base = String(report.config?.app_url ?? '').replace(/\/+$/, '');
  return `${base}/${encodeURIComponent(String(host.org_slug ?? ''))}/${encodeURIComponent(String(host.workspace_slug ?? ''))}`;
}
