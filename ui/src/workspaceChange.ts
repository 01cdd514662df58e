// Moving an enrolled machine to another workspace (or another organization's) without
// unenrolling it: `agent reassign` keeps the device key, the port and the hooks.

import type { Page } from './page';
import { WORKSPACE_PLACE } from './places';
import { reassignArgs } from './selection';
import { checkSignIn } from './serviceLists';

/** The Workspace panel's primary button. */
export async function reassign(page: Page): Promise<void> {
  const built = reassignArgs(page.state);
  if (built === null) return;
  if ('error' in built) {
    page.update({ errorNotice: built.error, noticePlace: WORKSPACE_PLACE });
    return;
  }
  if (!(await checkSignIn(page, 'apply', WORKSPACE_PLACE))) return;
  await page.runAction('apply', 'pellix', built.args, {
    place: WORKSPACE_PLACE,
    onSuccess: () => {
      page.update({ chosenOrg: null, chosenWorkspace: null, statusNotice: 'Reassigned; the device key was kept.' });
    },
  });
}

export function setAlsoDefault(page: Page, on: boolean): void {
  page.update({ alsoDefault: on });
}

/** Reset: back to the host's own organization and workspace. */
export function resetPicks(page: Page): void {
  page.update({ chosenOrg: null, chosenWorkspace: null });
}
