// The real program (build/bin/pellix-web) serving the page against a fresh machine with the
// stand-in tools. Each flow gets its own; teardown stops the program, clears the machine and
// checks nothing is left running.

import { test as base, expect, type Page } from '@playwright/test';
import type { ChildProcess } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import axe from 'axe-core';
import { BIN, clearHome, prepareHome, spawnOwned, type Home, type HomeOptions } from './home';

export interface World extends Home {
  url: string;
  /** The shell operations the page asked for (open URL, open path, reveal, restart, updater). */
  recorded(): Promise<Array<{ operation: string; argument?: unknown }>>;
}

async function startProgram(env: NodeJS.ProcessEnv): Promise<{ child: ChildProcess; url: string }> {
  const child = spawnOwned(join(BIN, 'pellix-web'), [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout! });
  const url = await new Promise<string>((resolveUrl, reject) => {
    child.once('exit', (code) => reject(new Error(`pellix-web ended with ${code} before printing its address`)));
    lines.once('line', resolveUrl);
  });
  return { child, url };
}

async function stopProgram(child: ChildProcess): Promise<number | null> {
  if (child.exitCode !== null) return child.exitCode;
  const ended = new Promise<number | null>((done) => child.once('exit', (code) => done(code)));
  child.kill('SIGTERM');
  return ended;
}

export const test = base.extend<HomeOptions & { world: World }>({
  sim: [{}, { option: true }],
  before: [{ runs: [] }, { option: true }],
  ownFiles: [{}, { option: true }],
  world: async ({ sim, before, ownFiles }, use) => {
    const machine = await prepareHome({ sim, before, ownFiles });
    const { child, url } = await startProgram(machine.env);
    const origin = new URL(url).origin;
    const token = new URL(url).searchParams.get('token') ?? '';
    const world: World = {
      ...machine,
      url,
      recorded: async () => {
        const answer = await fetch(`${origin}/api/recorded`, { headers: { 'X-Pellix-Token': token, Origin: origin } });
        return (await answer.json()) as Array<{ operation: string; argument?: unknown }>;
      },
    };
    try {
      await use(world);
    } finally {
      const code = await stopProgram(child);
      const left = await clearHome(machine);
      expect(code, 'pellix-web ends with 0 on SIGTERM').toBe(0);
      expect(left, 'processes left behind').toEqual([]);
    }
  },
});

export { expect };

/** Runs axe-core over the page as it stands; every violation is a failure. */
export async function expectAccessible(page: Page, screen: string): Promise<void> {
  // evaluated through the debugging protocol, so the page's content security policy stays as it is
  await page.evaluate(axe.source);
  const violations = await page.evaluate(async () => {
    const w = window as unknown as { axe: { run(context: Document, options: object): Promise<{ violations: Array<{ id: string; help: string; nodes: Array<{ target: string[] }> }> }> } };
    const result = await w.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  expect(violations, `axe-core on ${screen}`).toEqual([]);
}

/** Saves a full-page screenshot as an artifact of the flow. */
export async function keepScreenshot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: test.info().outputPath(`${name}.png`), fullPage: true });
}
