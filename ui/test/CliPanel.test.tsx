import { fireEvent, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { CliPanel } from '../src/components/CliPanel';
import { draw, onAFixedClock, pageWithReport, STATUS_RUN } from './drawPage';
import { flush } from './fakeTransport';
import { enrolledReport } from './fixtures';

onAFixedClock();

describe('the command line panel', () => {
  it('links present false with pellix on PATH: "Link into" and a disabled "Remove links"', async () => {
    const { page } = pageWithReport(enrolledReport({ cli_links_present: false, pellix_on_path: '/usr/bin/pellix' }));
    await page.refresh({ force: true });
    const { container } = draw(page, (p) => <CliPanel state={p.state} />);
    expect(screen.getByRole('button', { name: 'Link into /home/ada/.local/bin' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Remove links' }).hasAttribute('disabled')).toBe(true);
    expect(container.querySelector('dl')?.textContent).toBe('pellix/usr/bin/pellixkesto (older name)not on PATH');
  });

  it('linking words the result; a failure keeps the status notice and refreshes without the status report', async () => {
    const { fake, page } = pageWithReport(enrolledReport({ cli_links_present: true }));
    fake.scriptRuns(() => STATUS_RUN);
    await page.refresh({ force: true });
    fake.answer('install_cli', { state: 'linked', files: ['pellix', 'kesto'], dir: '/home/ada/.local/bin', note: 'Open a new terminal.' });
    draw(page, (p) => <CliPanel state={p.state} />);
    page.update({ statusNotice: 'old', errorNotice: 'old error' });
    fireEvent.click(screen.getByRole('button', { name: 'Relink /home/ada/.local/bin' }));
    expect(page.state.action).toBe('cli');
    expect(page.state.errorNotice).toBeNull();
    await flush(20);
    expect(page.state).toMatchObject({ action: null, statusNotice: 'Linked 2 tools into /home/ada/.local/bin. Open a new terminal.' });
    fake.fail('uninstall_cli', 'cannot remove /home/ada/.local/bin/pellix: permission denied');
    fireEvent.click(screen.getByRole('button', { name: 'Remove links' }));
    await flush(20);
    expect(page.state.errorNotice).toBe('cannot remove /home/ada/.local/bin/pellix: permission denied');
    expect(page.state.statusNotice).toBe('Linked 2 tools into /home/ada/.local/bin. Open a new terminal.');
    expect(fake.callsOf('run_sidecar')).toEqual([]);
  });
});
