// The Activity panel's two doings beside the output: reading the collector's log when its section
// opens, and opening the log file.

import { errorMessage } from './bridge';
import type { Page } from './page';

const latestReading = new WeakMap<Page, number>();

/** Reads the log's tail; the section keeps the previous reading until this one ends. */
export async function readCollectorLog(page: Page): Promise<void> {
  const reading = (latestReading.get(page) ?? 0) + 1;
  latestReading.set(page, reading);
  let result: { text: string } | { error: string };
  try {
    const answer = await page.bridge.logTail();
    result = { text: typeof answer === 'string' ? answer : String(answer ?? '') };
  } catch (error) {
    result = { error: errorMessage(error) };
  }
  if (latestReading.get(page) === reading) page.update({ collectorLog: result });
}

/** Opens the log with its default application, else shows it in the file manager. */
export async function openLogFile(page: Page, path: string): Promise<void> {
  try {
    await page.bridge.openPath(path);
    return;
  } catch (openError) {
    try {
      await page.bridge.reveal(path);
    } catch (revealError) {
      page.update({
        errorNotice: `Could not open ${path}: ${errorMessage(revealError)} (${errorMessage(openError)}). Open it from your file manager or a terminal instead.`,
      });
    }
  }
}
