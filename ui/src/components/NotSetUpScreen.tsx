import type { AppState } from '../state';
import { notSetUpRevokeText, setUpAgain } from '../uninstall';
import { ActivityPanel } from './ActivityPanel';
import { usePage } from './context';
import { UninstallPanel } from './UninstallPanel';

/** A machine with no active enrolment, after a removal or an unenrolment done elsewhere. */
export function NotSetUpScreen({ state }: { state: AppState }) {
  const page = usePage();
  const revoke = notSetUpRevokeText(state);
  return (
    <>
      <section class="panel" aria-labelledby="not-set-up-headline">
        <h2 class="headline" id="not-set-up-headline">
          {state.removed ? 'Pellix was removed from this machine' : 'Pellix is no longer set up on this machine'}
        </h2>
        <p role="status">{state.statusNotice ?? 'Run the setup again to register your agents.'}</p>
        {revoke !== null && <p>{revoke}</p>}
        <div class="row">
          <button type="button" class="primary" onClick={() => setUpAgain(page)}>
            Set up again
          </button>
        </div>
      </section>
      <ActivityPanel state={state} />
      {!state.removed && <UninstallPanel state={state} />}
    </>
  );
}
