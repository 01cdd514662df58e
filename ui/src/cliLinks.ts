// The command line panel's words and its two actions: linking the tools into PATH and taking the
// links back. Neither goes through the tool; both call the program directly.

import { errorMessage } from './bridge';
import { plural } from './format';
import type { Page } from './page';
import { CLI_PLACE } from './places';
import type { ActionName, DesktopReport } from './state';

type Json = Record<string, unknown>;

function object(value: unknown): Json | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : null;
}

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** Whether the tools are linked: the report says so, or, when it does not, a tool is on PATH. */
export function linksPresent(report: DesktopReport | null): boolean {
  if (report === null) return false;
  const present = report.cli_links_present;
  if (typeof present === 'boolean') return present;
  return (report.pellix_on_path ?? null) !== null || (report.kesto_on_path ?? null) !== null;
}

/** The status notice after "Link into": what `install_cli` did. */
export function linkResultText(result: unknown): string {
  const report = object(result) ?? {};
  const files = strings(report.files);
  const skipped = strings(report.skipped);
  if (report.state === 'skipped' || (files.length === 0 && skipped.length > 0)) {
    return `Nothing was linked. ${skipped.join('. ')}.`;
  }
  if (files.length === 0) return text(report.note);
  return `Linked ${files.length} tool${plural(files.length)} into ${text(report.dir)}. ${text(report.note)}`;
}

/** The status notice after "Remove links". */
export function removedLinksText(removed: unknown): string {
  const paths = strings(removed);
  return paths.length === 0 ? 'No PATH links to remove.' : `Removed PATH links: ${paths.join(', ')}.`;
}

/** What the linking at this launch did, from the report's `cli_install`; null when there is none. */
export function launchLinkText(cliInstall: unknown): string | null {
  const report = object(cliInstall);
  if (report === null) return null;
  const files = strings(report.files);
  const skippedList = strings(report.skipped);
  const dir = text(report.dir);
  const note = text(report.note);
  const profile = typeof report.profile === 'string' && report.profile !== '' ? ` Updated ${report.profile}.` : '';
  const skipped = skippedList.length > 0 ? ` Skipped ${skippedList.join(', ')}.` : '';
  const reapply = object(report.reapply)?.state;
  const moved = reapply === 'moved' ? ' The hooks and the collector were moved to this version.' : '';
  switch (report.state) {
    case 'linked':
      return files.length > 0
        ? `Linked ${files.join(', ')} into ${dir} on launch.${profile}${skipped}${moved}`
        : `Already on PATH in ${dir}.${profile}${skipped}${moved}`;
    case 'already':
      return `Already on PATH in ${dir}.${skipped}${moved}`;
    case 'skipped':
      return `Skipped linking on launch: ${note}`;
    case 'opted_out':
      // The note says why: the user turned linking off, or no agent program was found.
      return `Not linked. ${note}${skipped}${moved}`;
    case 'failed':
      return reapply === 'failed'
        ? `Linked into ${dir}, but the hooks and the collector were not moved to this version.`
        : `Could not link into ${dir}: ${note}`;
    case 'pending':
      return 'Linking on launch…';
    default:
      return note;
  }
}

async function runLinkAction(
  page: Page,
  name: ActionName,
  place: string,
  call: () => Promise<unknown>,
  word: (answer: unknown) => string,
) {
  if (page.actionLock) return;
  page.actionLock = true;
  page.update({ action: name, actionPlace: place, errorNotice: null });
  try {
    page.update({ statusNotice: word(await call()) });
  } catch (error) {
    page.update({ errorNotice: errorMessage(error) });
  } finally {
    page.actionLock = false;
    page.update({ action: null });
    void page.refresh({ force: true });
  }
}

/** "Link into" / "Relink" (and the wizard's "Keep the tools"), pressed at `place`. */
export function linkTools(page: Page, place: string = CLI_PLACE): Promise<void> {
  return runLinkAction(page, 'cli', place, () => page.bridge.installCli(), linkResultText);
}

/** "Remove links". */
export function removeLinks(page: Page): Promise<void> {
  return runLinkAction(page, 'cli-remove', CLI_PLACE, () => page.bridge.uninstallCli(), removedLinksText);
}
