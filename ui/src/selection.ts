// Which organization and workspace the machine is pointed at: the one it reports to (or the
// sign-in's default), the user's picks in the two selects, and what a workspace change sends.

import { activeHost, signedIn, type AppState, type DesktopReport } from './state';

export type SelectionState = Pick<AppState, 'desktopState' | 'chosenOrg' | 'chosenWorkspace'>;

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** Signed in, and the service has not refused the stored sign-in since. */
export function signedInAndLive(state: Pick<AppState, 'desktopState' | 'sessionExpired'>): boolean {
  return signedIn(state.desktopState) && !state.sessionExpired;
}

/** The active host's organization, else the sign-in's default, else none. */
export function currentOrg(report: DesktopReport | null): string | null {
  return text(activeHost(report)?.org_slug) ?? text(report?.config?.org_slug) ?? null;
}

/** The user's pick, else the current organization. */
export function selectedOrg(state: SelectionState): string | null {
  return state.chosenOrg ?? currentOrg(state.desktopState);
}

/** Another organization was picked and no workspace of it yet. */
export function workspaceNeeded(state: SelectionState): boolean {
  return state.chosenOrg !== null && state.chosenOrg !== currentOrg(state.desktopState) && state.chosenWorkspace === null;
}

/** The user's pick, else the host's workspace, else the sign-in's default; none while one is needed. */
export function selectedWorkspace(state: SelectionState): string | null {
  if (workspaceNeeded(state)) return null;
  const report = state.desktopState;
  return (
    state.chosenWorkspace ?? text(activeHost(report)?.workspace_slug) ?? text(report?.config?.workspace_slug) ?? null
  );
}

/** The picks name another organization or workspace than the host reports to. */
export function targetDiffers(state: SelectionState): boolean {
  if (workspaceNeeded(state)) return false;
  const host = activeHost(state.desktopState);
  const hostOrg = text(host?.org_slug);
  const hostWorkspace = text(host?.workspace_slug);
  return (
    (state.chosenOrg !== null && state.chosenOrg !== hostOrg) ||
    (state.chosenWorkspace !== null && state.chosenWorkspace !== hostWorkspace)
  );
}

/** "{org}/{workspace}" as the wizard shows the target: the host's slugs, else the selected ones. */
export function targetLabel(state: SelectionState): string {
  const host = activeHost(state.desktopState);
  if (host) return `${text(host.org_slug) ?? ''}/${text(host.workspace_slug) ?? ''}`;
  return `${selectedOrg(state) ?? ''}/${selectedWorkspace(state) ?? ''}`;
}

export type ArgsResult = { args: string[] } | { error: string };

/**
 * The arguments of a workspace change; null without an active host. Only what changes is sent:
 * `--org` when the organization differs from the host's, `--workspace` when the target differs.
 */
export function reassignArgs(state: SelectionState & Pick<AppState, 'alsoDefault'>): ArgsResult | null {
  const host = activeHost(state.desktopState);
  if (!host) return null;
  if (workspaceNeeded(state)) return { error: `pick a workspace in ${state.chosenOrg ?? ''} first` };
  const hostOrg = text(host.org_slug);
  const org = state.chosenOrg ?? hostOrg;
  const args = ['agent', 'reassign'];
  if (org !== null && org !== hostOrg) args.push('--org', org);
  if (targetDiffers(state)) {
    const workspace = state.chosenWorkspace ?? text(host.workspace_slug);
    if (workspace !== null) args.push('--workspace', workspace);
  }
  if (state.alsoDefault) args.push('--default');
  return { args };
}

/** The text of the reassign button: the workspace is an ellipsis while one is still needed. */
export function reassignLabel(state: SelectionState): string {
  const org = selectedOrg(state) ?? '';
  return workspaceNeeded(state) ? `Reassign to ${org}/…` : `Reassign to ${org}/${selectedWorkspace(state) ?? ''}`;
}
