import { deliveryLight } from '../delivery';
import { agentRows, agentsSummary } from '../health';
import {
  bundleText,
  collectorText,
  gatewayLine,
  hostStatusText,
  policyText,
  refusedText,
  signedInText,
} from '../machine';
import { openWorkspace } from '../openWorkspace';
import { MACHINE_PLACE } from '../places';
import { unreachableText } from '../serviceReach';
import { signIn, signOut } from '../signIn';
import { collectorPortTaken, collectorUp, signedIn, type AppState, type HostRecord } from '../state';
import { usePage } from './context';
import { Panel } from './Panel';
import { PlaceNotice } from './PlaceNotice';
import { Spinner } from './Spinner';

/** The panel "This machine": the enrolment, the collector and its delivery, and the sign-in. */
export function MachinePanel({ state, host, now }: { state: AppState; host: HostRecord; now: number }) {
  const page = usePage();
  const report = state.desktopState;
  const status = state.agentStatus;
  const up = collectorUp(report);
  const portTaken = collectorPortTaken(report);
  const light = deliveryLight(up, report?.daemon, now, portTaken);
  const live = signedIn(report) && !state.sessionExpired;
  const busy = state.action !== null;
  const bundle = typeof host.bundle === 'object' && host.bundle !== null ? host.bundle : {};
  return (
    <Panel id="host" eyebrow="This machine" first>
      <h3 class="headline mono">{String(host.agent_key ?? '')}</h3>
      <dl class="kv">
        <dt>Reports to</dt>
        <dd>
          <code>{`${String(host.org_slug ?? '')}/${String(host.workspace_slug ?? '')}`}</code>
        </dd>
        <dt>Status</dt>
        <dd>{hostStatusText(host)}</dd>
        <dt>Policy</dt>
        <dd>{policyText(bundle.mode)}</dd>
        <dt>Bundle</dt>
        <dd>{bundleText(host, now)}</dd>
        <dt>Collector</dt>
        <dd>{collectorText(host, report?.daemon, status, now, portTaken)}</dd>
        <dt>Delivery</dt>
        <dd class="delivery">
          <span class={`dot light-${light.light}`} role="img" aria-label={`Status light: ${light.label}`} />{' '}
          {`${light.label}. ${light.summary}${refusedText(report?.daemon, now)}`}
        </dd>
        <dt>Gateway</dt>
        <dd>{gatewayLine(host, status, up)}</dd>
        <dt>Agents</dt>
        <dd>{agentsSummary(agentRows(report, status, state.detectReport, now))}</dd>
        <dt>Signed in</dt>
        <dd>{signedInText(report, state.sessionExpired)}</dd>
        {state.serviceUnreachable !== null && (
          <>
            <dt>Service</dt>
            <dd class="unreachable">{unreachableText(state.serviceUnreachable)}</dd>
          </>
        )}
      </dl>
      <div class="row">
        <button type="button" onClick={() => openWorkspace(page)}>
          Open this workspace in Pellix
        </button>
        {live ? (
          <button type="button" class="quiet" disabled={busy} onClick={() => void signOut(page, MACHINE_PLACE)}>
            Sign out
          </button>
        ) : (
          <button type="button" class="primary" disabled={busy} onClick={() => void signIn(page, 'signin', MACHINE_PLACE)}>
            {state.action === 'signin' ? (
              <>
                <Spinner />
                Waiting for the browser…
              </>
            ) : (
              'Sign in'
            )}
          </button>
        )}
      </div>
      <PlaceNotice state={state} place={MACHINE_PLACE} />
    </Panel>
  );
}
