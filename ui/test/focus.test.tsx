import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { App } from '../src/app';
import { Bridge } from '../src/bridge';
import { Page } from '../src/page';
import { FakeTransport, flush } from './fakeTransport';
import { enrolledReport, STATUS_JSON } from './fixtures';
import { onAFixedClock } from './drawPage';

onAFixedClock();

async function settle(ms = 600): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    await flush(20);
  });
}

async function openApp() {
  const fake = new FakeTransport();
  fake.answer('desktop_state', enrolledReport()).answer('set_busy', null).answer('kill_sidecar', null);
  fake.answer('update_policy', { auto_update: true, blocker: 'asks', silent: false });
  fake.scriptRuns((args) => (args[1] === 'status' ? { lines: [{ stream: 'stdout', text: STATUS_JSON }] } : 'open'));
  fake.offerUpdate('2.2.0');
  const bridge = new Bridge(fake);
  const page = new Page(bridge);
  render(<App bridge={bridge} page={page} />);
  await settle();
  return page;
}

/** Presses the button the way a keyboard user does: it holds focus when it is pressed. */
async function press(name: string, inside: HTMLElement = document.body): Promise<void> {
  const button = within(inside).getByRole('button', { name });
  button.focus();
  expect(document.activeElement).toBe(button);
  fireEvent.click(button);
  await settle();
}

const focusedText = () => (document.activeElement as HTMLElement | null)?.textContent ?? null;
const codexRow = () => screen.getAllByRole('listitem').find((item) => item.textContent?.startsWith('Codex')) as HTMLElement;

describe('focus after a control leaves', () => {
  it('walks the removal stages and back on the control that took the pressed one’s place', async () => {
    await openApp();
    const removal = document.getElementById('rm') as HTMLElement;
    const steps: Array<[string, string]> = [
      ['Uninstall Pellix…', 'I am sure'],
      ['I am sure', 'Yes, remove Pellix from this machine'],
      ['Cancel', 'Uninstall Pellix…'],
    ];
    for (const [pressed, focused] of steps) {
      await press(pressed, removal);
      expect(focusedText()).toBe(focused);
    }
  });

  it('moves between an agent’s de-register button and its confirmation', async () => {
    await openApp();
    await press('De-register… Codex', codexRow());
    expect(focusedText()).toBe('Confirm de-register');
    await press('Cancel', codexRow());
    expect(focusedText()).toBe('De-register… Codex');
  });

  it('waits on the row while its pressed button is disabled by the run, then goes back to it', async () => {
    const page = await openApp();
    const row = codexRow();
    await press('Run connect prompt for Codex', row);
    expect(document.activeElement).toBe(within(row).getByRole('heading', { name: 'Codex' }));
    act(() => page.stopAllRuns());
    await settle();
    expect(document.activeElement).toBe(within(row).getByRole('button', { name: 'Run connect prompt for Codex' }));
  });

  it('leaves focus where the user moved it meanwhile', async () => {
    const page = await openApp();
    await press('Run connect prompt for Codex', codexRow());
    const link = screen.getByRole('button', { name: 'Open this workspace in Pellix' });
    link.focus();
    act(() => page.stopAllRuns());
    await settle();
    expect(document.activeElement).toBe(link);
  });

  it('goes to the main content when a prompt it was in goes away', async () => {
    await openApp();
    await press('Later');
    expect(document.activeElement).toBe(document.querySelector('main'));
  });
});
