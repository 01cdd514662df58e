import { finishingHint, removeEverything, uninstallQuestion } from '../uninstall';
import { UNINSTALL_PLACE } from '../places';
import type { AppState } from '../state';
import { usePage } from './context';
import { Panel } from './Panel';
import { PlaceNotice } from './PlaceNotice';
import { Spinner } from './Spinner';
import { TakesFocus } from './TakesFocus';

/** Removing everything Pellix put on the machine, behind a two-step confirmation. */
export function UninstallPanel({ state }: { state: AppState }) {
  const page = usePage();
  const busy = state.action !== null;
  const hint = finishingHint(state.desktopState?.platform);
  let controls;
  if (state.confirmStage === 'uninstall-1') {
    controls = (
      <TakesFocus key="uninstall-1">
        <p>{uninstallQuestion(state.desktopState)}</p>
        <div class="row">
          <button
            type="button"
            class="danger"
            disabled={busy}
            onClick={() => page.confirmationReady() && page.openConfirmation('uninstall-2')}
          >
            I am sure
          </button>
          <button type="button" class="quiet" onClick={() => page.cancelConfirmation()}>
            Cancel
          </button>
        </div>
      </TakesFocus>
    );
  } else if (state.confirmStage === 'uninstall-2') {
    controls = (
      <TakesFocus key="uninstall-2">
        <div class="row">
          <button
            type="button"
            class="danger"
            disabled={busy}
            onClick={() => page.confirmationReady() && void removeEverything(page)}
          >
            Yes, remove Pellix from this machine
          </button>
          <button type="button" class="quiet" onClick={() => page.cancelConfirmation()}>
            Cancel
          </button>
        </div>
      </TakesFocus>
    );
  } else {
    controls = (
      <TakesFocus key="start">
        <div class="row">
          <button type="button" class="danger" disabled={busy} onClick={() => page.openConfirmation('uninstall-1')}>
            {state.action === 'uninstall' ? (
              <>
                <Spinner />
                Removing…
              </>
            ) : (
              'Uninstall Pellix…'
            )}
          </button>
        </div>
      </TakesFocus>
    );
  }
  return (
    <Panel id="rm" eyebrow="Uninstall">
      <p class="sub">
        {"Removes everything Pellix put on this machine: the hooks in every wrapped agent's settings, the collector service, the host credentials and event log, the PATH links, and "}
        <code>~/.config/pellix</code>
        {`. ${hint}`}
      </p>
      {controls}
      <PlaceNotice state={state} place={UNINSTALL_PLACE} />
    </Panel>
  );
}
