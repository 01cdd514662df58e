import { fireEvent, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { ActivityPanel } from '../src/components/ActivityPanel';
import { signIn } from '../src/signIn';
import { watchServiceLists } from '../src/serviceLists';
import { draw, onAFixedClock, pageWithReport, STATUS_RUN } from './drawPage';
import { flush } from './fakeTransport';
import { enrolledReport, notSetUpReport } from './fixtures';

onAFixedClock();

describe('signing in', () => {
  it('the probe notices the sign-in while the tool still runs', async () => {
    const { fake, page } = pageWithReport(notSetUpReport());
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : 'open'));
    await page.refresh({ force: true });
    const unwatch = watchServiceLists(page);
    const done = signIn(page, 'signin');
    await flush();
    expect(fake.callsOf('api_post')).toEqual([]);
    expect(fake.callsOf('run_sidecar')[0]?.args).toEqual(['login', '--browser']);
    await vi.advanceTimersByTimeAsync(1600);
    expect(page.state.action).toBe('signin');
    // the tool saves the sign-in; the next probe sees it
    fake.answer('desktop_state', enrolledReport({ host: null }));
    await vi.advanceTimersByTimeAsync(500);
    await done;
    expect(page.state).toMatchObject({ action: null, statusNotice: 'Signed in.', sessionExpired: false, errorNotice: null });
    expect(fake.callsOf('kill_sidecar')).toEqual([]);
    await flush(30);
    // the refresh that ends the action shows the sign-in, and the organizations load
    expect(fake.callsOf('api_post')).toContainEqual({ path: '/v1/user/organizations', body: {} });
    unwatch();
  });

  it.each([
    ['another organization is a new sign-in', { logged_in: true, org_slug: 'other', workspace_slug: 'core' }, true],
    ['the same sign-in is not', { logged_in: true, org_slug: 'acme', workspace_slug: 'core' }, false],
  ])('when already signed in: %s', async (_name, config, noticed) => {
    const { fake, page } = pageWithReport(enrolledReport());
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : 'open'));
    await page.refresh({ force: true });
    void signIn(page, 'signup');
    await flush();
    fake.answer('desktop_state', enrolledReport({ config }));
    await vi.advanceTimersByTimeAsync(600);
    expect(page.state.action).toBe(noticed ? null : 'signup');
    if (noticed) expect(page.state.statusNotice).toBe('Account created and signed in.');
  });

  it('Stop ends the sign-in with the stopped notice', async () => {
    const { fake, page } = pageWithReport(notSetUpReport());
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : 'open'));
    await page.refresh({ force: true });
    const view = draw(page, (p) => <ActivityPanel state={p.state} />);
    const done = signIn(page, 'signin');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await done;
    expect(page.state.statusNotice).toBe('Stopped before it finished.');
    expect(page.state.errorNotice).toBeNull();
    expect(fake.callsOf('kill_sidecar')).toHaveLength(1);
    expect(screen.queryByRole('button', { name: 'Stop' })).toBeNull();
    view.unsubscribe();
  });
});
