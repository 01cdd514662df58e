// Signing in, creating an account and signing out. Signing in waits on a browser; a probe of the
// machine's sign-in notices the tool saving it well before the tool itself ends.

import { asDesktopReport } from './state';
import type { Page } from './page';
import { loadOrganizations } from './serviceLists';

export interface SignInSnapshot {
  loggedIn: boolean | null;
  orgSlug: string | null;
  workspaceSlug: string | null;
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

/** The sign-in of a report's `config`, noted before a sign-in starts. */
export function signInSnapshot(config: unknown): SignInSnapshot {
  const object = typeof config === 'object' && config !== null ? (config as Record<string, unknown>) : {};
  return {
    loggedIn: typeof object.logged_in === 'boolean' ? object.logged_in : null,
    orgSlug: text(object.org_slug),
    workspaceSlug: text(object.workspace_slug),
  };
}

/** Whether a fresh `config` shows a sign-in that was not there when the noted one was taken. */
export function signInNoticed(before: SignInSnapshot, config: unknown): boolean {
  const now = signInSnapshot(config);
  if (now.loggedIn !== true) return false;
  return before.loggedIn !== true || now.orgSlug !== before.orgSlug || now.workspaceSlug !== before.workspaceSlug;
}

/** Signs in (or creates an account) in the browser; interactive, so Stop can end it. */
export async function signIn(page: Page, kind: 'signin' | 'signup', place: string | null = null): Promise<void> {
  const before = signInSnapshot(page.state.desktopState?.config);
  const args = kind === 'signup' ? ['login', '--browser', '--signup'] : ['login', '--browser'];
  await page.runAction(kind, 'pellix', args, {
    place,
    probe: async () => signInNoticed(before, asDesktopReport(await page.bridge.desktopState()).config),
    onSuccess: () => {
      page.update({
        sessionExpired: false,
        chosenOrg: null,
        chosenWorkspace: null,
        statusNotice: kind === 'signup' ? 'Account created and signed in.' : 'Signed in.',
      });
      void loadOrganizations(page);
    },
  });
}

export async function signOut(page: Page, place: string | null = null): Promise<void> {
  await page.runAction('signout', 'pellix', ['logout'], {
    place,
    onSuccess: () => {
      page.update({ organizations: null, workspaces: null, chosenOrg: null, chosenWorkspace: null, targetChosen: false });
    },
  });
}
