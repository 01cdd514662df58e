// Whether the hooks and the collector run the tools of this app, and what the panel "Tools out
// of date" says when they do not.

import type { DesktopReport, HostRecord } from './state';

/** The program a hook command starts: a leading quoted path, else its first word. */
export function hookProgram(command: string): string {
  const match = /^'([^']*)'/.exec(command) ?? /^"([^"]*)"/.exec(command) ?? /^(\S+)/.exec(command);
  return match ? (match[1] as string) : command;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The hooks text of the active host, or null when the hooks run this app's tools at this version. */
export function hooksText(host: HostRecord | null, report: DesktopReport | null): string | null {
  const binDir = text(report?.bin_dir);
  const command = text(host?.hook_command);
  if (binDir === null || command === null) return null;
  const runsOurs = command.includes(binDir);
  if (!runsOurs && !command.toLowerCase().includes('pellix')) return null;
  if (!runsOurs) {
    return `The hooks run ${hookProgram(command)}, not the tools in this app (${binDir}). Re-apply to point them here.`;
  }
  const wrapperVersion = text(host?.wrapper_version);
  const appVersion = text(report?.app_version);
  // Without both versions there is nothing to compare, and nothing to claim.
  if (wrapperVersion === null || appVersion === null || wrapperVersion === appVersion) return null;
  return `The collector was set up by version ${wrapperVersion} and this app is ${appVersion}. Re-apply to restart it on this version.`;
}

const MOVE_FAILED = 'Pellix could not move the hooks and the collector to this version.';

/**
 * The note of a failed move of the hooks and the collector at launch, or null. When this version
 * had no tool to move them with, the launch report's note still speaks of linking; the reason
 * then stands in the move's own detail.
 */
export function reapplyFailureNote(report: DesktopReport | null): string | null {
  const install = report?.cli_install;
  const reapply = install?.reapply;
  if (typeof reapply !== 'object' || reapply === null) return null;
  const move = reapply as Record<string, unknown>;
  if (move.state !== 'failed') return null;
  const note = text(install?.note);
  if (note?.startsWith(MOVE_FAILED)) return note;
  const detail = text(move.detail);
  if (detail !== null) return `${MOVE_FAILED} ${detail}`;
  return note ?? MOVE_FAILED;
}

/** The panel "Tools out of date" stands on the status screen only when it has something to say. */
export function toolsOutOfDateNeeded(host: HostRecord | null, report: DesktopReport | null): boolean {
  return hooksText(host, report) !== null || reapplyFailureNote(report) !== null;
}
