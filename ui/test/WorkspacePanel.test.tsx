import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { App } from '../src/app';
import { Bridge } from '../src/bridge';
import { Page } from '../src/page';
import { checkSignIn } from '../src/serviceLists';
import { deferred, flush } from './fakeTransport';
import { enrolledReport } from './fixtures';
import { ServiceProgram, signedInConfig } from './serviceProgram';
import { onAFixedClock } from './drawPage';

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
    await flush(40);
  });
}

async function start(program: ServiceProgram) {
  const page = new Page(new Bridge(program.fake));
  render(<App bridge={new Bridge(program.fake)} page={page} />);
  await settle();
  return page;
}

function panel(): HTMLElement {
  return document.getElementById('ws') as HTMLElement;
}

function reassignButton(): HTMLButtonElement | null {
  return (within(panel()).queryAllByRole('button').find((node) => node.textContent?.startsWith('Reassign to')) ??
    null) as HTMLButtonElement | null;
}

function pills(): string[] {
  return [...panel().querySelectorAll('.pill')].map((node) => node.textContent ?? '');
}

async function choose(id: 'org' | 'workspace', value: string) {
  fireEvent.change(document.getElementById(id) as HTMLSelectElement, { target: { value } });
  await settle();
}

const enrolled = () => enrolledReport({ config: signedInConfig() });

onAFixedClock();

describe('the Workspace panel', () => {
  it('shows the host own workspace and offers nothing until another is picked', async () => {
    const program = new ServiceProgram(enrolled());
    await start(program);
    expect(screen.getByRole('region', { name: 'Workspace' })).toBe(panel());
    expect(panel().querySelector('.sub')?.textContent).toBe(
      "Where this machine's sessions land. Changing it revokes the current enrollment and enrolls again; the device key, port and hooks stay.",
    );
    expect((document.getElementById('org') as HTMLSelectElement).value).toBe('acme');
    expect((document.getElementById('workspace') as HTMLSelectElement).value).toBe('core');
    expect(reassignButton()).toBeNull();
    expect(pills()).toEqual([]);
  });

  it('another workspace of the host organization: checks the sign-in, then reassigns without --org', async () => {
    const program = new ServiceProgram(enrolled());
    const page = await start(program);
    await choose('workspace', 'docs');
    expect(reassignButton()?.textContent).toBe('Reassign to acme/docs');
    expect((document.getElementById('also-default') as HTMLInputElement).checked).toBe(true);
    const before = program.fake.calls.length;
    fireEvent.click(reassignButton() as HTMLButtonElement);
    await settle();
    // the sign-in check first, then the change
    const sent = program.fake.calls
      .slice(before)
      .filter((call) => call.command === 'api_post' || call.command === 'run_sidecar')
      .map((call) => (call.command === 'api_post' ? call.args.path : (call.args.args as string[]).join(' ')))
      .filter((what) => what !== 'agent status --json');
    expect(sent).toEqual(['/v1/user/organizations', 'agent reassign --workspace docs --default']);
    expect(page.state).toMatchObject({ chosenOrg: null, chosenWorkspace: null, statusNotice: 'Reassigned; the device key was kept.' });
    expect(reassignButton()).toBeNull();
  });

  it('another organization needs a workspace first; then --org and --workspace are both sent', async () => {
    const program = new ServiceProgram(enrolled());
    await start(program);
    await choose('org', 'zeta');
    expect(pills()).toEqual(['pick a workspace in zeta']);
    expect(reassignButton()?.textContent).toBe('Reassign to zeta/…');
    expect(reassignButton()?.disabled).toBe(true);
    expect(program.fake.callsOf('api_post')).toContainEqual({ path: '/v1/user/workspaces', body: { orgSlug: 'zeta' } });
    await choose('workspace', 'w1');
    expect(pills()).toEqual([]);
    expect(reassignButton()?.textContent).toBe('Reassign to zeta/w1');
    fireEvent.click(document.getElementById('also-default') as HTMLInputElement);
    await settle();
    fireEvent.click(reassignButton() as HTMLButtonElement);
    await settle();
    expect(program.runsOf('reassign')).toEqual([['agent', 'reassign', '--org', 'zeta', '--workspace', 'w1']]);
  });

  it('picking the host own organization and workspace again hides the row; Reset clears the picks', async () => {
    const program = new ServiceProgram(enrolled());
    const page = await start(program);
    await choose('workspace', 'docs');
    expect(reassignButton()).not.toBeNull();
    await choose('workspace', 'core');
    expect(reassignButton()).toBeNull();
    await choose('org', 'zeta');
    fireEvent.click(within(panel()).getByRole('button', { name: 'Reset' }));
    await settle();
    expect(page.state).toMatchObject({ chosenOrg: null, chosenWorkspace: null });
    expect(reassignButton()).toBeNull();
  });

  it('while not signed in the pill says so and the button stays off', async () => {
    const program = new ServiceProgram(enrolledReport({ config: { ...signedInConfig(), logged_in: false } }));
    const page = await start(program);
    act(() => page.update({ chosenWorkspace: 'docs' }));
    expect(pills()).toEqual(['sign in to change']);
    expect(reassignButton()?.disabled).toBe(true);
  });

  it('a failed reassignment keeps the picks for another try', async () => {
    const program = new ServiceProgram(enrolled());
    program.script = (args) => (args[1] === 'reassign' ? { lines: [{ stream: 'stderr', text: 'workspace docs is archived' }], code: 1 } : undefined);
    const page = await start(program);
    await choose('workspace', 'docs');
    fireEvent.click(reassignButton() as HTMLButtonElement);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('pellix agent reassign exited 1. See the output below.');
    expect(page.state.chosenWorkspace).toBe('docs');
  });

  it.each([
    ['an expired sign-in', '401 Unauthorized', 'Sign in again first. Nothing was changed.', true],
    ['no network', 'error sending request: connection refused', 'Could not reach Pellix to check your sign-in: error sending request: connection refused. Nothing was changed.', false],
  ])('the sign-in check refuses on %s and nothing runs', async (_name, sentence, notice, expired) => {
    const program = new ServiceProgram(enrolled());
    const page = await start(program);
    await choose('workspace', 'docs');
    program.organizations = () => Promise.reject(sentence);
    fireEvent.click(reassignButton() as HTMLButtonElement);
    await settle();
    expect(program.runsOf('reassign')).toEqual([]);
    expect(screen.getByRole('alert').textContent).toBe(notice);
    expect(page.state).toMatchObject({ action: null, sessionExpired: expired, chosenWorkspace: 'docs' });
    expect(page.actionLock).toBe(false);
    expect(pills()).toEqual(expired ? ['sign in to change'] : []);
  });
});

describe('the lists and the sign-in check', () => {
  it('a failed organization list names it and offers Retry, which takes back its notice', async () => {
    const program = new ServiceProgram(enrolled());
    program.organizations = () => Promise.reject('error sending request: connection refused');
    const page = await start(program);
    expect(screen.getByRole('alert').textContent).toBe(
      'Could not list organizations: error sending request: connection refused. Check your connection, then Retry.',
    );
    expect(page.state.organizations).toEqual([]);
    // the selects stay usable with what they have: the host organization is still offered
    expect((document.getElementById('org') as HTMLSelectElement).value).toBe('acme');
    program.organizations = () => ({ organizations: [{ id: 'o1', slug: 'acme', name: 'Acme' }] });
    fireEvent.click(within(panel()).getByRole('button', { name: 'Retry' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('');
    expect(within(panel()).queryByRole('button', { name: 'Retry' })).toBeNull();
    expect(page.state.organizations).toEqual([{ id: 'o1', slug: 'acme', name: 'Acme' }]);
  });

  it('a list answer without its list is a failure of its own', async () => {
    const program = new ServiceProgram(enrolled());
    program.workspaces = () => ({ items: [] });
    await start(program);
    expect(screen.getByRole('alert').textContent).toBe(
      'Could not list workspaces of acme: Pellix answered without a list of workspaces. Try again, and update the app if it keeps happening. Check your connection, then Retry.',
    );
  });

  it('a workspace list answered after a newer one was asked for applies nothing', async () => {
    const program = new ServiceProgram(enrolled());
    const late = deferred<unknown>();
    program.workspaces = (org) => (org === 'zeta' ? late.promise : { workspaces: [{ slug: 'core', name: 'Core' }] });
    const page = await start(program);
    await choose('org', 'zeta');
    await choose('org', 'acme');
    expect(page.state.workspaces).toEqual([{ slug: 'core', name: 'Core' }]);
    late.resolve({ workspaces: [{ slug: 'w1', name: 'W1' }] });
    await settle();
    expect(page.state.workspaces).toEqual([{ slug: 'core', name: 'Core' }]);
  });

  it('yes keeps the action set and frees the lock; a second check while one runs says no', async () => {
    const program = new ServiceProgram(enrolled());
    const page = new Page(new Bridge(program.fake));
    page.update({ desktopState: enrolled() });
    const first = checkSignIn(page, 'apply');
    expect(page.actionLock).toBe(true);
    expect(await checkSignIn(page, 'add')).toBe(false);
    expect(await first).toBe(true);
    expect(page.state.action).toBe('apply');
    expect(page.actionLock).toBe(false);
    expect(program.fake.callsOf('api_post')).toHaveLength(1);
  });
});
