// Walks the built page (dist/) through every screen in Debian's headless Chromium, driven by the
// stand-in program of dev/fake-transport.js: each screen in the dark and the light scheme gets a
// screenshot and an axe-core accessibility check. It also checks that the page asks for nothing
// but its own files, and fails when axe reports a violation or the page throws.
//
//   npm run build && node dev/screenshots.mjs [OUT_DIR]   (default: screenshots/)
//   SCREENS=wizard-1,status-healthy node dev/screenshots.mjs   (only those screens)

import { createServer } from 'node:http';
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { overflows } from './overflows.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const dist = resolve(here, '../dist');
const out = resolve(process.argv[2] ?? join(here, '../screenshots'));
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const fakeTransport = readFileSync(join(here, 'fake-transport.js'), 'utf8');
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

if (!existsSync(join(dist, 'index.html'))) {
  console.error('dist/index.html is missing: run npm run build first');
  process.exit(1);
}
mkdirSync(out, { recursive: true });

const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
};

const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^\/+/, '');
  const file = join(dist, path === '' ? 'index.html' : path);
  if (!file.startsWith(dist) || !existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
  response.end(readFileSync(file));
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const origin = `http://127.0.0.1:${server.address().port}`;

// Clicks a button by its accessible name once it is enabled (confirmations wait out their guard).
async function click(page, name) {
  const button = page.getByRole('button', { name, exact: true });
  await button.waitFor();
  await page.waitForFunction((el) => !el.disabled, await button.elementHandle());
  await button.click();
}

const headline = (page, text) => page.getByText(text, { exact: true }).waitFor();

// The wizard from a signed-in machine: step 2 to the scan, the registration, the confirmation.
async function toScan(page) {
  await page.locator('select#workspace option[value="core"]').waitFor({ state: 'attached' });
  await click(page, 'Continue');
  await page.locator('#register-claude-code').waitFor();
}

async function toConfirmation(page) {
  await toScan(page);
  await page.getByRole('button', { name: /^Yes, register / }).click();
  await page.getByText('This machine now reports to Pellix as').waitFor();
}

// Every screen: the machine it starts from, the steps that lead to it, and what shows it arrived.
const screens = [
  { name: 'reading', scenario: 'reading', ready: (page) => page.locator('main .busy').waitFor() },
  {
    name: 'wizard-1',
    scenario: 'not-set-up',
    ready: (page) => page.getByRole('button', { name: 'Create an account' }).waitFor(),
  },
  {
    name: 'wizard-1-signing-in',
    scenario: 'not-set-up',
    steps: async (page) => {
      await click(page, 'Sign in');
    },
    ready: (page) => page.getByRole('button', { name: 'Stop' }).waitFor(),
  },
  {
    name: 'wizard-2',
    scenario: 'signed-in',
    ready: (page) => page.locator('select#workspace option[value="core"]').waitFor({ state: 'attached' }),
  },
  {
    name: 'wizard-3',
    scenario: 'signed-in',
    steps: toScan,
    ready: (page) => page.locator('#register-claude-code').waitFor(),
  },
  {
    name: 'wizard-4',
    scenario: 'signed-in',
    steps: toConfirmation,
    ready: (page) => page.getByText('This machine now reports to Pellix as').waitFor(),
  },
  {
    name: 'wizard-5',
    scenario: 'signed-in',
    steps: async (page) => {
      await toConfirmation(page);
      await click(page, 'Continue');
      await click(page, 'Yes, run the connect prompt');
    },
    ready: (page) => page.getByRole('button', { name: 'Finish' }).waitFor(),
  },
  { name: 'status-healthy', scenario: 'enrolled', ready: (page) => page.locator('#agents .badge').first().waitFor() },
  { name: 'status-degraded', scenario: 'degraded', ready: (page) => page.locator('#agents .badge').first().waitFor() },
  { name: 'status-down', scenario: 'down', ready: (page) => page.locator('#agents .badge').first().waitFor() },
  {
    name: 'status-settings-damaged',
    scenario: 'settings-damaged',
    ready: (page) => page.getByRole('region', { name: 'Settings file damaged' }).waitFor(),
  },
  {
    name: 'status-port-taken',
    scenario: 'port-taken',
    ready: (page) => page.getByText('another account on this machine holds 127.0.0.1').waitFor(),
  },
  {
    name: 'status-update-check-failed',
    scenario: 'enrolled',
    init: `window.__PELLIX_FAKE_UPDATE_ERROR__ = ${JSON.stringify(
      'could not fetch the update manifest from https://downloads.pellix.dev/updater/latest.json: ' +
        "Couldn't resolve host name: Could not resolve host: downloads.pellix.dev",
    )};`,
    ready: (page) => page.getByText(/^automatic update check failed/).waitFor(),
  },
  {
    name: 'status-update-offered',
    scenario: 'enrolled',
    init: 'window.__PELLIX_FAKE_UPDATE__ = "2.2.0";',
    ready: (page) => page.getByRole('button', { name: 'Install and relaunch' }).waitFor(),
  },
  {
    name: 'status-log-open',
    scenario: 'enrolled',
    steps: async (page) => {
      await page.locator('#out summary').click();
    },
    ready: (page) => page.locator('#out details pre').waitFor(),
  },
  {
    name: 'status-uninstall-confirm',
    scenario: 'enrolled',
    steps: async (page) => {
      await click(page, 'Uninstall Pellix…');
    },
    ready: (page) => page.getByRole('button', { name: 'I am sure' }).waitFor(),
  },
  {
    name: 'unreadable',
    scenario: 'unreadable',
    ready: (page) => page.getByRole('region', { name: 'Enrollment file unreadable' }).waitFor(),
  },
  {
    name: 'not-set-up',
    scenario: 'unenrolled',
    steps: (page) => page.waitForTimeout(100),
    ready: (page) => headline(page, 'Pellix is no longer set up on this machine'),
    // the machine is unenrolled at the second reading, five seconds in
    timeout: 12_000,
  },
  {
    name: 'removed',
    scenario: 'enrolled',
    steps: async (page) => {
      // each confirmation ignores clicks in its first half second
      await click(page, 'Uninstall Pellix…');
      await page.waitForTimeout(600);
      await click(page, 'I am sure');
      await page.waitForTimeout(600);
      await click(page, 'Yes, remove Pellix from this machine');
    },
    ready: (page) => headline(page, 'Pellix was removed from this machine'),
  },
];

// At the narrowest window (480 px wide) with a deep home folder and long names: nothing may
// stick out of the page or a panel.
const LONG = 'window.__PELLIX_FAKE_LONG_NAMES__ = true;';
screens.push(
  {
    name: 'narrow-status',
    width: 480,
    scenario: 'enrolled',
    init: LONG,
    steps: async (page) => {
      await page.locator('#out summary').click();
    },
    ready: (page) => page.locator('#agents .badge').first().waitFor(),
  },
  { ...screens.find((s) => s.name === 'wizard-2'), name: 'narrow-wizard-2', width: 480, init: LONG },
  { ...screens.find((s) => s.name === 'wizard-3'), name: 'narrow-wizard-3', width: 480, init: LONG },
);

// At twice the text size (a browser's font size setting; the window's text scale does the same),
// in the narrowest window, with long names: nothing may stick out, and the header may not take
// the screen.
const BIG_TEXT = 'html { font-size: 200% !important; }';
const byName = (name) => screens.find((s) => s.name === name);
for (const name of ['status-log-open', 'status-update-check-failed', 'wizard-1', 'wizard-2', 'wizard-3', 'wizard-5']) {
  screens.push({ ...byName(name), name: `text-200-${name}`, width: 480, height: 600, style: BIG_TEXT, init: `${byName(name).init ?? ''}\n${LONG}` });
}

// Notices and status texts the user cannot select, so cannot copy into a report or a search.
function uncopyable() {
  return [...document.querySelectorAll('.notice, [role=alert], [role=status]')]
    .filter((notice) => (notice.textContent ?? '') !== '' && getComputedStyle(notice).userSelect === 'none')
    .map((notice) => `"${(notice.textContent ?? '').slice(0, 40)}"`);
}

// A focused primary button must show it: a focus line of 2 px or more at 3:1 against the page
// around it, and against the button's fill too unless a gap parts them. Answers what falls
// short; empty when the screen has none.
function weakPrimaryFocus() {
  const button = document.querySelector('button.primary:not([disabled])');
  if (button === null) return [];
  const rgb = (text) => {
    const hex = /^\s*#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})\s*$/i.exec(text);
    if (hex) return hex.slice(1).map((pair) => parseInt(pair, 16));
    return (text.match(/[\d.]+/g) ?? []).map(Number);
  };
  const luminance = ([r, g, b]) => {
    const channel = (v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const over = (front, back) => {
    const alpha = front.length > 3 ? front[3] : 1;
    return [0, 1, 2].map((i) => front[i] * alpha + back[i] * (1 - alpha));
  };
  const contrast = (a, b) => {
    const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (high + 0.05) / (low + 0.05);
  };
  const page = rgb(getComputedStyle(document.body).getPropertyValue('--page'));
  button.focus();
  const style = getComputedStyle(button);
  const fill = over(rgb(style.backgroundColor), page);
  const visible = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
  const line = visible ? over(rgb(style.outlineColor), page) : over(rgb(style.borderColor), page);
  const found = [];
  if (!visible) found.push('no outline of 2 px or more');
  const apart = visible && parseFloat(style.outlineOffset) >= 1;
  for (const [against, color] of apart ? [['the page', page]] : [['its fill', fill], ['the page', page]]) {
    const ratio = contrast(line, color);
    if (ratio < 3) found.push(`${ratio.toFixed(2)}:1 against ${against}`);
  }
  button.blur();
  return found.length > 0 ? [`"${button.textContent}": ${found.join(', ')}`] : [];
}

const browser = await chromium.launch({
  executablePath: chromiumPath,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});

const foreign = [];
const problems = [];
const chosen = process.env.SCREENS ? process.env.SCREENS.split(',') : null;
try {
  for (const screen of screens.filter((s) => chosen === null || chosen.includes(s.name))) {
    for (const colorScheme of ['dark', 'light']) {
      const context = await browser.newContext({ viewport: { width: screen.width ?? 600, height: screen.height ?? 760 }, colorScheme });
      context.setDefaultTimeout(screen.timeout ?? 8000);
      const page = await context.newPage();
      page.on('pageerror', (error) => problems.push(`${screen.name}: ${error.message}`));
      await page.route('**/*', (route) => {
        const url = route.request().url();
        if (url.startsWith(origin)) return route.continue();
        foreign.push(url);
        return route.abort();
      });
      await page.addInitScript(`window.__PELLIX_FAKE_SCENARIO__ = ${JSON.stringify(screen.scenario)};`);
      if (screen.init) await page.addInitScript(screen.init);
      await page.addInitScript(fakeTransport);
      await page.goto(`${origin}/index.html`);
      if (screen.style) await page.addStyleTag({ content: screen.style });
      const label = `${screen.name}-${colorScheme}`;
      try {
        await screen.steps?.(page);
        await screen.ready(page);
        await page.evaluate(() => document.fonts.ready);
        // a full-page shot draws the sticky header where the page was scrolled to
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.waitForTimeout(250);
      } catch (error) {
        problems.push(`${label}: did not reach the screen: ${error.message.split('\n')[0]}`);
      }
      if (screen.name === 'wizard-1') {
        const status = await page.textContent('header .version');
        if (status !== 'not set up · v2.1.5') problems.push(`status line reads ${JSON.stringify(status)}`);
        const fonts = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family));
        if (!fonts.some((family) => family.includes('Geist'))) problems.push(`fonts loaded: ${fonts.join(', ')}`);
      }
      for (const overflow of await page.evaluate(overflows)) problems.push(`${label}: overflows: ${overflow}`);
      for (const notice of await page.evaluate(uncopyable)) problems.push(`${label}: a notice that cannot be selected: ${notice}`);
      await page.keyboard.press('Shift'); // a key, so focus shows as it does for keyboard users
      for (const weak of await page.evaluate(weakPrimaryFocus)) problems.push(`${label}: a focused primary button hardly shows it: ${weak}`);
      await page.addScriptTag({ content: axeSource });
      const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ['violations'] });
        return result.violations.map((v) => `${v.id} (${v.impact}): ${v.help} — ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      });
      for (const violation of violations) problems.push(`${label}: axe: ${violation}`);
      const file = join(out, `${label}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.log(`${file}${violations.length ? `  (${violations.length} axe violations)` : ''}`);
      await context.close();
    }
  }
} finally {
  await browser.close();
  server.close();
}

if (foreign.length > 0) problems.push(`requests outside the page's own files: ${[...new Set(foreign)].join(', ')}`);
for (const problem of problems) console.error(`problem: ${problem}`);
process.exit(problems.length > 0 ? 1 : 0);
