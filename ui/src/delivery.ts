// The delivery light (whether the collector gets this machine's events through) and the
// header's machine status line.

import { parseTime, relativeTime } from './format';
import { reasonOfBody } from './serverAnswer';
import { activeHost, collectorPortTaken, collectorUp, type DesktopReport } from './state';

export type Light = 'green' | 'yellow' | 'red';

export interface DeliveryLight {
  light: Light;
  label: string;
  summary: string;
}

/** The collector's `last_error`, with a server's answer worded for people. */
export function readableServerError(text: string): string {
  const match = /answered (\d{3}): ([\s\S]*)$/.exec(text);
  if (!match) return text;
  const reason = reasonOfBody(match[2] as string);
  return `Pellix answered ${match[1] as string}: ${reason ? reason : 'no reason given'}`;
}

function sending(ingest: number | null, refused: number | null, daemon: Record<string, unknown>, now: number): DeliveryLight {
  const whenIngest = relativeTime(daemon.last_ingest_at, now);
  if (refused === null) {
    // A fresh enrolment has sent nothing yet: "Sending" beside "last sent never" would say both.
    if (ingest === null) return { light: 'green', label: 'Ready', summary: 'Nothing sent yet. No events refused.' };
    return { light: 'green', label: 'Sending', summary: `Last sent ${whenIngest}. No events refused.` };
  }
  const whenRefused = relativeTime(daemon.last_refused_at, now);
  if (ingest === null || refused > ingest) {
    return {
      light: 'red',
      label: 'Not sending',
      summary: `Pellix refused events ${whenRefused} and has accepted none since. The collector retries them on its own.`,
    };
  }
  if (now - refused < 3_600_000) {
    return {
      light: 'yellow',
      label: 'Recent refusals',
      summary: `Pellix refused events ${whenRefused}. Events sent since then were accepted.`,
    };
  }
  return { light: 'green', label: 'Sending', summary: `Last sent ${whenIngest}. The last refusal was ${whenRefused}.` };
}

/**
 * The delivery light of an active host, from the collector's own status and the time of the draw.
 * `portTaken`: another account of this machine holds the collector's port.
 */
export function deliveryLight(up: boolean, daemon: unknown, now: number, portTaken = false): DeliveryLight {
  if (!up && portTaken) {
    return {
      light: 'red',
      label: 'Collector down',
      summary: "Another account on this machine holds the collector's port, so Pellix sends it nothing.",
    };
  }
  if (!up) return { light: 'red', label: 'Collector down', summary: 'The collector is not answering on this machine.' };
  const status = typeof daemon === 'object' && daemon !== null ? (daemon as Record<string, unknown>) : {};
  const ingest = parseTime(status.last_ingest_at);
  const refused = parseTime(status.last_refused_at);
  const spool = typeof status.spool_depth === 'number' ? status.spool_depth : 0;
  const lastError = status.last_error;
  if (typeof lastError === 'string' && spool > 0) {
    const why = readableServerError(lastError).replace(/\.$/, '');
    if (ingest === null || now - ingest > 600_000) {
      const whenIngest = relativeTime(status.last_ingest_at, now);
      return {
        light: 'red',
        label: 'Not sending',
        summary: `${spool} events waiting and none accepted since ${whenIngest}. ${why}. The collector keeps retrying.`,
      };
    }
    const light = sending(ingest, refused, status, now);
    return { ...light, summary: `${light.summary} Retrying ${spool} waiting events: ${why}.` };
  }
  return sending(ingest, refused, status, now);
}

export interface StatusLine {
  /** The dot's class: "dot" plus one more when the light or the host's status says so. */
  dotClass: string;
  text: string;
  /** "v{app_version}" once a report is there. */
  version: string | null;
}

/** The header's machine status line. */
export function statusLine(report: DesktopReport | null, now: number): StatusLine {
  const host = activeHost(report);
  const up = collectorUp(report);
  let text = 'not set up';
  let dotClass = 'dot';
  if (host) {
    const active = host.host_status === 'active';
    const taken = collectorPortTaken(report);
    const light = deliveryLight(up, report?.daemon, now, taken);
    if (up) text = `collector running · ${active ? light.label.toLowerCase() : String(host.host_status)}`;
    else text = taken ? "enrolled · collector's port held by another account" : 'enrolled · collector not answering';
    dotClass = active ? `dot light-${light.light}` : 'dot half';
  }
  const version = report ? `v${report.app_version ?? ''}` : null;
  return { dotClass, text, version };
}
