import { launchLinkText, linkTools, linksPresent, removeLinks } from '../cliLinks';
import { CLI_PLACE } from '../places';
import type { AppState } from '../state';
import { usePage } from './context';
import { Panel } from './Panel';
import { PlaceNotice } from './PlaceNotice';
import { Spinner } from './Spinner';

function OnPath({ path }: { path: string | null | undefined }) {
  return <dd>{path ? <code>{path}</code> : 'not on PATH'}</dd>;
}

/** The tools on PATH: where they are, what the launch did, and linking or removing the links. */
export function CliPanel({ state }: { state: AppState }) {
  const page = usePage();
  const report = state.desktopState;
  const linked = linksPresent(report);
  const launchText = launchLinkText(report?.cli_install);
  const busy = state.action !== null;
  return (
    <Panel id="cli" eyebrow="Command line">
      <p class="sub">
        <code>pellix</code>
        {' ships inside the app. Linking puts it on your PATH. '}
        <code>kesto</code>
        {', its older name, is linked too, for machines set up before the rename.'}
      </p>
      {launchText !== null && <p>{launchText}</p>}
      <dl class="kv">
        <dt>pellix</dt>
        <OnPath path={report?.pellix_on_path} />
        <dt>kesto (older name)</dt>
        <OnPath path={report?.kesto_on_path} />
      </dl>
      <div class="row">
        <button type="button" disabled={busy} onClick={() => void linkTools(page)}>
          <span class="verb">{linked ? 'Relink' : 'Link into'}</span> <code>{report?.cli_install_dir ?? ''}</code>
        </button>
        <button type="button" class="quiet" disabled={busy || !linked} onClick={() => void removeLinks(page)}>
          {state.action === 'cli-remove' ? (
            <>
              <Spinner />
              Removing…
            </>
          ) : (
            'Remove links'
          )}
        </button>
      </div>
      <PlaceNotice state={state} place={CLI_PLACE} />
    </Panel>
  );
}
