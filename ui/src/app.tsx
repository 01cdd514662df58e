import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Bridge } from './bridge';
import { PageContext } from './components/context';
import { Header } from './components/Header';
import { MainArea } from './components/MainArea';
import { Notices } from './components/Notices';
import { Toast } from './components/Toast';
import { UpdatePrompt } from './components/UpdatePrompt';
import { cancelOnEscape } from './escapeCancels';
import { focusLost, keepFocusThroughDisable, placeOfLostFocus, trackFocus } from './focus';
import { Page } from './page';
import { watchServiceLists } from './serviceLists';
import { updateHandlers, watchUpdates } from './updates/updateFlow';
import { watchScan } from './wizard/wizardFlow';

/** The application component: owns the page's state and draws the header, main and the toast. */
export function App({ bridge, page: given }: { bridge: Bridge; page?: Page }) {
  const [page] = useState(() => given ?? new Page(bridge));
  const [, setDraws] = useState(0);
  const updates = useMemo(() => updateHandlers(page), [page]);

  const main = useRef<HTMLElement>(null);
  useEffect(() => trackFocus(), []);
  useEffect(() => cancelOnEscape(page), [page]);
  // After every draw: focus that nothing took in the place of the control that left goes to the
  // label of the row, panel or step it was in, or when that went too (a prompt's "Later", the
  // toast's "Dismiss") to the start of the main content; never to the document.
  useLayoutEffect(() => {
    keepFocusThroughDisable();
    if (!focusLost()) return;
    const place = placeOfLostFocus();
    if (place !== null) place.focus({ preventScroll: true });
    else main.current?.focus();
  });

  // A layout effect: a page not started yet (main.tsx starts its own before the first draw) asks
  // for its first reading before the first frame is drawn, not after it.
  useLayoutEffect(() => {
    const unsubscribe = page.subscribe(() => setDraws((n) => n + 1));
    page.start();
    const stopLists = watchServiceLists(page);
    const stopScan = watchScan(page);
    return () => {
      stopScan();
      stopLists();
      unsubscribe();
      page.dispose();
    };
  }, [page]);
  // After the first frame: the automatic update check loads the program's HTTP and TLS libraries
  // and resolves the downloads host, work that would otherwise compete with the first frame for
  // the processor.
  useEffect(() => watchUpdates(page), [page]);

  const state = page.state;
  const now = Date.now();
  return (
    <PageContext.Provider value={page}>
      <Header state={state} now={now} updates={updates} />
      <main ref={main} tabIndex={-1}>
        <Notices state={state} />
        <UpdatePrompt state={state} />
        <MainArea state={state} now={now} />
      </main>
      {/* mounted once, so a toast that appears in it is announced */}
      <div class="toast-region" role="status" aria-live="polite">
        {state.toast !== null && <Toast text={state.toast} />}
      </div>
    </PageContext.Provider>
  );
}
