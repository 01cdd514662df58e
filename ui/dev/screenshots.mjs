// Takes screenshots of the built page (dist/) in Debian's headless Chromium with the stand-in
// program of dev/fake-transport.js: every scenario in dark and light at 600 and 480 px wide.
// It also checks that the page asks for nothing but its own files, and that the header of a
// machine that is not set up reads as it should.
//
//   npm run build && node dev/screenshots.mjs [OUT_DIR]   (default: screenshots/)

import { createServer } from 'node:http';
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
const dist = resolve(here, '../dist');
const out = resolve(process.argv[2] ?? join(here, '../screenshots'));
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const fakeTransport = readFileSync(join(here, 'fake-transport.js'), 'utf8');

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
const scenarios = (process.env.SCENARIOS ?? 'not-set-up,enrolled,trouble,reading').split(',');
try {
  for (const scenario of scenarios) {
    for (const colorScheme of ['dark', 'light']) {
      for (const width of [600, 480]) {
        const context = await browser.newContext({ viewport: { width, height: 760 }, colorScheme });
        const page = await context.newPage();
        page.on('pageerror', (error) => problems.push(`${scenario}: ${error.message}`));
        await page.route('**/*', (route) => {
          const url = route.request().url();
          if (url.startsWith(origin)) return route.continue();
          foreign.push(url);
          return route.abort();
        });
        await page.addInitScript(`window.__PELLIX_FAKE_SCENARIO__ = ${JSON.stringify(scenario)};`);
        await page.addInitScript(fakeTransport);
        await page.goto(`${origin}/index.html`);
        await page.waitForSelector(scenario === 'reading' ? 'main .busy' : 'main .panel');
        await page.evaluate(() => document.fonts.ready);
        await page.waitForTimeout(300);
        if (scenario === 'not-set-up') {
          const status = await page.textContent('header .version');
          const guide = await page.textContent('header .guide-link');
          const check = await page.textContent('header .updates button');
          if (status !== 'not set up · v2.1.5') problems.push(`status line reads ${JSON.stringify(status)}`);
          if (guide !== 'Desktop app guide') problems.push(`guide link reads ${JSON.stringify(guide)}`);
          if (check !== 'Check for updates') problems.push(`update button reads ${JSON.stringify(check)}`);
          const fonts = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family));
          if (!fonts.some((family) => family.includes('Geist'))) problems.push(`fonts loaded: ${fonts.join(', ')}`);
        }
        const file = join(out, `${scenario}-${colorScheme}-${width}.png`);
        await page.screenshot({ path: file, fullPage: true });
        console.log(file);
        await context.close();
      }
    }
  }
} finally {
  await browser.close();
  server.close();
}

if (foreign.length > 0) problems.push(`requests outside the page's own files: ${[...new Set(foreign)].join(', ')}`);
for (const problem of problems) console.error(`problem: ${problem}`);
process.exit(problems.length > 0 ? 1 : 0);
