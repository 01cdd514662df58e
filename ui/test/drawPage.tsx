// A page over a fake transport, and drawing one of its components the way the app does.
import { cleanup, render } from '@testing-library/preact';
import { afterEach, beforeEach, vi } from 'vitest';
import { Bridge } from '../src/bridge';
import { PageContext } from '../src/components/context';
import { Page } from '../src/page';
import { FakeTransport, type ScriptedRun } from './fakeTransport';
import { enrolledReport, STATUS_JSON } from './fixtures';

/** A tool run that prints the stand-in's status report and succeeds. */
export const STATUS_RUN: ScriptedRun = { lines: [{ stream: 'stdout', text: STATUS_JSON }], code: 0 };

/** A page whose program answers `report` to desktop_state and one organization and workspace. */
export function pageWithReport(report: unknown = enrolledReport()) {
  const fake = new FakeTransport();
  fake.answer('desktop_state', report).answer('set_busy', null).answer('kill_sidecar', null).answer('update_policy', null);
  fake.answer('api_post', (args: Record<string, unknown>) =>
    args.path === '/v1/user/organizations'
      ? { organizations: [{ id: '1', slug: 'acme', name: 'Acme' }] }
      : { workspaces: [{ slug: 'core', name: 'Core' }] },
  );
  const page = new Page(new Bridge(fake));
  return { fake, page };
}

/** Draws `element` for `page`, again on every change of the page's state. */
export function draw(page: Page, element: (page: Page) => preact.JSX.Element) {
  const view = render(<PageContext.Provider value={page}>{element(page)}</PageContext.Provider>);
  const unsubscribe = page.subscribe(() =>
    view.rerender(<PageContext.Provider value={page}>{element(page)}</PageContext.Provider>),
  );
  return { ...view, unsubscribe };
}

/** Each test of the file runs on fake timers from 10 March 2025, noon, and its drawing is removed after it. */
export function onAFixedClock() {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2025-03-10T12:00:00Z'));
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
}
