import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Bridge } from '../src/bridge';
import { linkTools, removeLinks } from '../src/cliLinks';
import { Page } from '../src/page';
import { checkSignIn } from '../src/serviceLists';
import { removeEverything } from '../src/uninstall';
import { checkForUpdates, installUpdate } from '../src/updates/updateFlow';
import { runVerification } from '../src/wizard/wizardFlow';
import { FakeTransport, flush } from './fakeTransport';
import { enrolledReport, STATUS_JSON } from './fixtures';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-03-10T12:00:00Z'));
});

afterEach(() => {
  vi.useRealTimers();
});

/** Every way the page starts an action, from a page whose two-step confirmation is open. */
const STARTS: Array<[string, (page: Page) => Promise<void>]> = [
  ['a tool run (sign in, register, de-register…)', (page) => page.runAction('enroll', 'pellix', ['agent', 'enroll'])],
  ['Link into PATH, and the wizard\'s "Keep the tools"', (page) => linkTools(page)],
  ['Remove links', (page) => removeLinks(page)],
  ['removing Pellix', (page) => removeEverything(page)],
  ['the sign-in check before a change', async (page) => void (await checkSignIn(page, 'apply'))],
  ['sending the connect prompt', (page) => runVerification(page, ['codex'])],
  [
    'installing an update',
    async (page) => {
      await page.refresh({ force: true });
      await checkForUpdates(page);
      await installUpdate(page);
    },
  ],
];

describe('starting an action', () => {
  it.each(STARTS)('closes an open confirmation: %s', async (_, start) => {
    const fake = new FakeTransport();
    fake.answer('desktop_state', enrolledReport()).answer('set_busy', null).answer('kill_sidecar', null);
    fake.answer('install_cli', { state: 'linked', dir: '/home/ada/.local/bin', files: [], skipped: [], note: '' });
    fake.answer('uninstall_cli', []).answer('remove_local_data', { removed: [], left: [], pending_revoke: null });
    fake.answer('restart_kesto_service', 'restarted');
    fake.scriptRuns((args) => (args[1] === 'status' ? { lines: [{ stream: 'stdout', text: STATUS_JSON }] } : 'open'));
    fake.offerUpdate('2.2.0');
    const page = new Page(new Bridge(fake));
    const seen: Array<{ action: string | null; confirmStage: string | null }> = [];
    page.subscribe(() => seen.push({ action: page.state.action, confirmStage: page.state.confirmStage }));

    page.openConfirmation('uninstall-2');
    void start(page);
    await flush(50);

    expect(seen.some((state) => state.action !== null)).toBe(true);
    expect(seen.filter((state) => state.action !== null && state.confirmStage !== null)).toEqual([]);
  });
});
