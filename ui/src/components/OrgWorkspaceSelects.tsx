import { retryLists } from '../serviceLists';
import { selectedOrg, selectedWorkspace } from '../selection';
import type { AppState } from '../state';
import { chooseOrg, chooseWorkspace } from '../wizard/wizardFlow';
import { usePage } from './context';

/** The selects wait only for a sign-in in the browser; any other action holds them. */
export function selectsDisabled(state: AppState): boolean {
  return state.action !== null && state.action !== 'signin' && state.action !== 'signup';
}

/**
 * The organization and workspace selects, and Retry while a list failed. The caller puts them
 * in its row.
 */
export function OrgWorkspaceSelects({ state }: { state: AppState }) {
  const page = usePage();
  const disabled = selectsDisabled(state);
  const org = selectedOrg(state);
  const workspace = selectedWorkspace(state);
  const organizations = state.organizations ?? [];
  const workspaces = state.workspaces ?? [];
  const orgListed = org !== null && organizations.some((item) => item.slug === org);
  const workspaceListed = workspace !== null && workspaces.some((item) => item.slug === workspace);
  return (
    <>
      <select
        id="org"
        aria-label="Organization"
        value={org ?? ''}
        disabled={disabled || state.organizations === null}
        onChange={(event) => chooseOrg(page, (event.currentTarget as HTMLSelectElement).value)}
      >
        {organizations.map((item) => (
          <option key={item.slug} value={item.slug}>{`${item.name} (${item.slug})`}</option>
        ))}
        {org !== null && !orgListed && <option value={org}>{org}</option>}
      </select>
      <select
        id="workspace"
        aria-label="Workspace"
        value={workspace ?? ''}
        disabled={disabled || state.workspaces === null}
        onChange={(event) => chooseWorkspace(page, (event.currentTarget as HTMLSelectElement).value)}
      >
        {workspace === null && <option value="">Pick a workspace…</option>}
        {workspaces.map((item) => (
          <option key={item.slug} value={item.slug}>{`${item.name} (${item.slug})`}</option>
        ))}
        {workspace !== null && !workspaceListed && <option value={workspace}>{workspace}</option>}
      </select>
      {(state.listFailed.orgs || state.listFailed.workspaces) && (
        <button type="button" class="quiet" disabled={disabled} onClick={() => void retryLists(page)}>
          Retry
        </button>
      )}
    </>
  );
}
