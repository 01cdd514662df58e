// The organization and workspace lists from the service, their Retry, and the check that the
// stored sign-in still works before something is changed on the service.

import { errorMessage } from './bridge';
import type { Page } from './page';
import { selectedOrg, signedInAndLive } from './selection';
import { signedIn, type ActionName, type Organization, type Workspace } from './state';
import { serviceFailure } from './serverAnswer';
import { unreachableAfterCall } from './serviceReach';
import { isExpiredSignIn, readOrganizations, readWorkspaces } from './wizard/wizardRules';

export const ORGANIZATIONS_PATH = '/v1/user/organizations';
export const WORKSPACES_PATH = '/v1/user/workspaces';

interface ListBook {
  /** Bumped by every load; a load applies its result only while it is the newest. */
  orgLoads: number;
  workspaceLoads: number;
  /** The error notice a failed list put up, so Retry can take back exactly that one. */
  listError: string | null;
}

const books = new WeakMap<Page, ListBook>();

function book(page: Page): ListBook {
  let entry = books.get(page);
  if (!entry) {
    entry = { orgLoads: 0, workspaceLoads: 0, listError: null };
    books.set(page, entry);
  }
  return entry;
}

async function fetchOrganizations(page: Page): Promise<Organization[]> {
  return readOrganizations(await page.bridge.apiPost(ORGANIZATIONS_PATH, {}));
}

async function fetchWorkspaces(page: Page, org: string): Promise<Workspace[]> {
  return readWorkspaces(await page.bridge.apiPost(WORKSPACES_PATH, { orgSlug: org }));
}

/** What failed and what to do next: a failing service needs a moment, a lost connection a look. */
function listFailureText(message: string): string {
  const failure = serviceFailure(message);
  const next = failure.serverSide ? 'The service could not answer; Retry in a moment.' : 'Check your connection, then Retry.';
  return `${failure.text.replace(/\.$/, '')}. ${next}`;
}

/** Loads the organizations the signed-in user belongs to. */
export async function loadOrganizations(page: Page): Promise<void> {
  const entry = book(page);
  const load = ++entry.orgLoads;
  if (!signedIn(page.state.desktopState)) {
    page.update({
      organizations: null,
      workspaces: null,
      sessionExpired: false,
      listFailed: { ...page.state.listFailed, orgs: false },
    });
    return;
  }
  try {
    const organizations = await fetchOrganizations(page);
    if (load !== entry.orgLoads) return;
    page.update({ organizations, sessionExpired: false, serviceUnreachable: null, listFailed: { ...page.state.listFailed, orgs: false } });
  } catch (error) {
    if (load !== entry.orgLoads) return;
    const message = errorMessage(error);
    const serviceUnreachable = unreachableAfterCall(message);
    if (isExpiredSignIn(message)) {
      page.update({ organizations: [], sessionExpired: true, serviceUnreachable, listFailed: { ...page.state.listFailed, orgs: false } });
      return;
    }
    const notice = `Could not list organizations: ${listFailureText(message)}`;
    entry.listError = notice;
    page.update({
      organizations: [],
      errorNotice: notice,
      noticePlace: null,
      serviceUnreachable,
      listFailed: { ...page.state.listFailed, orgs: true },
    });
  }
}

/** Loads the workspaces of the selected organization. */
export async function loadWorkspaces(page: Page): Promise<void> {
  const entry = book(page);
  const load = ++entry.workspaceLoads;
  const org = selectedOrg(page.state);
  if (org === null || !signedInAndLive(page.state)) {
    page.update({ workspaces: null, listFailed: { ...page.state.listFailed, workspaces: false } });
    return;
  }
  try {
    const workspaces = await fetchWorkspaces(page, org);
    if (load !== entry.workspaceLoads) return;
    page.update({ workspaces, serviceUnreachable: null, listFailed: { ...page.state.listFailed, workspaces: false } });
  } catch (error) {
    if (load !== entry.workspaceLoads) return;
    const message = errorMessage(error);
    const serviceUnreachable = unreachableAfterCall(message);
    if (isExpiredSignIn(message)) {
      page.update({ workspaces: [], sessionExpired: true, serviceUnreachable, listFailed: { ...page.state.listFailed, workspaces: false } });
      return;
    }
    const notice = `Could not list workspaces of ${org}: ${listFailureText(message)}`;
    entry.listError = notice;
    page.update({
      workspaces: [],
      errorNotice: notice,
      noticePlace: null,
      serviceUnreachable,
      listFailed: { ...page.state.listFailed, workspaces: true },
    });
  }
}

/** Retry: takes back the list's own error notice and loads both lists again. */
export async function retryLists(page: Page): Promise<void> {
  const entry = book(page);
  if (entry.listError !== null && page.state.errorNotice === entry.listError) page.update({ errorNotice: null });
  entry.listError = null;
  await Promise.all([loadOrganizations(page), loadWorkspaces(page)]);
}

/** Drops the results of every load still under way (its screen went away). */
function forgetLoads(page: Page): void {
  const entry = book(page);
  entry.orgLoads++;
  entry.workspaceLoads++;
}

/**
 * Asks the service whether the stored sign-in still works before an action changes something
 * there. On yes the action's name stays set and the lock is free, so the caller's action starts
 * at once; on no the notice says why and that nothing was changed.
 */
export async function checkSignIn(page: Page, action: ActionName, place: string | null = null): Promise<boolean> {
  if (page.actionLock) return false;
  page.actionLock = true;
  page.update({ action, actionPlace: place, errorNotice: null, statusNotice: null });
  const entry = book(page);
  const load = ++entry.orgLoads;
  try {
    const organizations = await fetchOrganizations(page);
    page.actionLock = false;
    if (load === entry.orgLoads) {
      page.update({ organizations, sessionExpired: false, serviceUnreachable: null, listFailed: { ...page.state.listFailed, orgs: false } });
    }
    return true;
  } catch (error) {
    page.actionLock = false;
    const message = errorMessage(error);
    const serviceUnreachable = unreachableAfterCall(message);
    if (isExpiredSignIn(message)) {
      page.update({ sessionExpired: true, serviceUnreachable, errorNotice: 'Sign in again first. Nothing was changed.', action: null });
    } else {
      page.update({
        errorNotice: `Could not reach Pellix to check your sign-in: ${serviceFailure(message).text.replace(/\.$/, '')}. Nothing was changed.`,
        serviceUnreachable,
        action: null,
      });
    }
    return false;
  }
}

/**
 * Keeps the lists in step with the page: organizations at start and whenever the signed-in flag
 * changes, workspaces whenever signed in and live or the selected organization changes.
 */
export function watchServiceLists(page: Page): () => void {
  let wasSignedIn = signedIn(page.state.desktopState);
  let wasLive = signedInAndLive(page.state);
  let lastOrg = selectedOrg(page.state);
  const unsubscribe = page.subscribe(() => {
    const nowSignedIn = signedIn(page.state.desktopState);
    const nowLive = signedInAndLive(page.state);
    const org = selectedOrg(page.state);
    const orgsDue = nowSignedIn !== wasSignedIn;
    const workspacesDue = nowLive !== wasLive || org !== lastOrg;
    wasSignedIn = nowSignedIn;
    wasLive = nowLive;
    lastOrg = org;
    if (orgsDue) void loadOrganizations(page);
    if (workspacesDue) void loadWorkspaces(page);
  });
  void loadOrganizations(page);
  void loadWorkspaces(page);
  return () => {
    unsubscribe();
    forgetLoads(page);
  };
}
