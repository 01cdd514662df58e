import { fireEvent, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { NotSetUpScreen } from '../src/components/NotSetUpScreen';
import { UninstallPanel } from '../src/components/UninstallPanel';
import { removeEverything } from '../src/uninstall';
import { draw, onAFixedClock, pageWithReport, STATUS_RUN } from './drawPage';
import { flush, type ScriptedRun } from './fakeTransport';
import { notSetUpReport } from './fixtures';

onAFixedClock();

describe('uninstalling', () => {
  function unenrolRun(code: number): ScriptedRun {
    return { lines: [{ stream: 'stdout', text: 'Removed hooks from Codex.' }, { stream: 'stderr', text: 'collector: still running' }], code };
  }

  it('the two confirmation steps ignore a click within 500 ms, then remove', async () => {
    const { fake, page } = pageWithReport();
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : unenrolRun(0)));
    fake.answer('remove_local_data', { removed: ['/home/ada/.kesto'], left: [], pending_revoke: null });
    await page.refresh({ force: true });
    draw(page, (p) => <UninstallPanel state={p.state} />);
    fireEvent.click(screen.getByRole('button', { name: 'Uninstall Pellix…' }));
    expect(screen.getByText(/including Codex and Cursor/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'I am sure' }));
    expect(page.state.confirmStage).toBe('uninstall-1');
    vi.advanceTimersByTime(500);
    fireEvent.click(screen.getByRole('button', { name: 'I am sure' }));
    expect(page.state.confirmStage).toBe('uninstall-2');
    fireEvent.click(screen.getByRole('button', { name: 'Yes, remove Pellix from this machine' }));
    await flush();
    expect(fake.callsOf('remove_local_data')).toEqual([]);
    vi.advanceTimersByTime(500);
    fireEvent.click(screen.getByRole('button', { name: 'Yes, remove Pellix from this machine' }));
    await flush(30);
    expect(fake.callsOf('remove_local_data')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Uninstall Pellix…' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(page.state.confirmStage).toBeNull();
  });

  it('an unenrolment that exits 1 removes nothing else', async () => {
    const { fake, page } = pageWithReport();
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : unenrolRun(1)));
    fake.answer('remove_local_data', { removed: [], left: [] });
    await page.refresh({ force: true });
    await removeEverything(page);
    expect(fake.callsOf('remove_local_data')).toEqual([]);
    expect(page.state.errorNotice).toBe(
      'Unenrolling this machine could not finish (exit 1). Nothing else was removed. The output below says what is still in place.',
    );
    expect(page.state.output.map((line) => line.text)).toEqual([
      'Removing Pellix from this machine',
      'Removed hooks from Codex.',
      'collector: still running',
    ]);
    expect(page.state.removed).toBe(false);
  });

  it('leaving one item lists it and keeps the Uninstall panel', async () => {
    const { fake, page } = pageWithReport();
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : unenrolRun(0)));
    fake.answer('remove_local_data', () => {
      fake.answer('desktop_state', notSetUpReport());
      return {
        removed: ['/home/ada/.kesto', '/home/ada/.local/bin/pellix'],
        left: ['/home/ada/.config/pellix: permission denied'],
        pending_revoke: { agent_key: 'ada-laptop-7f3', host_enrollment_id: 'h1' },
      };
    });
    await page.refresh({ force: true });
    await removeEverything(page);
    await flush(30);
    expect(page.state.output.slice(-3)).toMatchObject([
      { text: 'removed /home/ada/.kesto', err: false },
      { text: 'removed /home/ada/.local/bin/pellix', err: false },
      { text: 'left: /home/ada/.config/pellix: permission denied', err: true },
    ]);
    expect(page.state.statusNotice).toBe(
      'Removed 2 items from this machine. Still on this machine: /home/ada/.config/pellix: permission denied. The revoke for ada-laptop-7f3 did not reach Pellix, so the Runs page still lists this machine as active. Revoke it there. Remove the package (apt/dnf) or delete the AppImage to finish.',
    );
    expect(page.state.toast).toBeNull();
    page.update({ wizardShown: false });
    const { container } = draw(page, (p) => <NotSetUpScreen state={p.state} />);
    expect(container.querySelector('h2')?.textContent).toBe('Pellix is no longer set up on this machine');
    expect(container.querySelector('#rm')).not.toBeNull();
    // the pending revoke is already in the status text, so it is not said twice
    expect(container.textContent?.split('The revoke for ada-laptop-7f3').length).toBe(2);
  });

  it('leaving nothing shows the toast and hides the Uninstall panel; Set up again shows the wizard', async () => {
    const { fake, page } = pageWithReport();
    fake.scriptRuns((args) => (args[1] === 'status' ? STATUS_RUN : unenrolRun(0)));
    fake.answer('remove_local_data', () => {
      fake.answer('desktop_state', notSetUpReport());
      return { removed: ['/home/ada/.kesto'], left: [], pending_revoke: null };
    });
    await page.refresh({ force: true });
    page.update({ targetChosen: true, outcomeSeen: true, ranOnce: true, wizardShown: false });
    await removeEverything(page);
    await flush(30);
    expect(page.state.toast).toBe('Pellix was removed from this machine. Remove the package (apt/dnf) or delete the AppImage to finish.');
    expect(page.state.removed).toBe(true);
    const { container } = draw(page, (p) => <NotSetUpScreen state={p.state} />);
    expect(container.querySelector('h2')?.textContent).toBe('Pellix was removed from this machine');
    expect(container.querySelector('#rm')).toBeNull();
    expect(container.querySelector('[role=status]')?.textContent).toBe(
      'Removed 1 item from this machine. Remove the package (apt/dnf) or delete the AppImage to finish.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Set up again' }));
    expect(page.state).toMatchObject({ removed: false, wizardShown: true, targetChosen: false, outcomeSeen: false, ranOnce: false });
  });
});
