import '../styles/agents.css';
import {
  askToDeregister,
  confirmDeregister,
  CONNECT_TOOLTIP,
  disabledReason,
  registerAgent,
  rowControls,
  runConnectPrompt,
  SUBSCRIPTION_TOOLTIP,
  useSubscription,
  type RowContext,
  type RowControls,
} from '../agentActions';
import { agentRows, healthLabel, metaText, tierTooltip, type AgentRow } from '../health';
import { WRAP_AN_AGENT_URL } from '../links';
import type { Page } from '../page';
import { agentPlace } from '../places';
import { signedInAndLive } from '../selection';
import type { AppState } from '../state';
import { usePage } from './context';
import { PlaceNotice } from './PlaceNotice';
import { TakesFocus } from './TakesFocus';
import { ExternalLink } from './ExternalLink';

function RowButtons({ page, row, controls }: { page: Page; row: AgentRow; controls: RowControls }) {
  const id = row.key;
  switch (controls.kind) {
    case 'own-steps':
      return <span class="pill">reports its own steps</span>;
    case 'confirm':
      return (
        <>
          <button type="button" class="danger" data-takes-focus disabled={controls.disabled} onClick={() => void confirmDeregister(page, id)}>
            {controls.label}
          </button>
          <button type="button" class="quiet" onClick={() => page.cancelConfirmation()}>
            Cancel
          </button>
        </>
      );
    case 'disconnect':
      return (
        <button
          type="button"
          class="danger"
          data-takes-focus
          title={controls.tooltip}
          disabled={controls.disabled}
          onClick={() => askToDeregister(page, id)}
        >
          Disconnect…<span class="visually-hidden"> {row.label}</span>
        </button>
      );
    case 'wrapped':
      return (
        <>
          {controls.subscription && (
            <button type="button" title={SUBSCRIPTION_TOOLTIP} disabled={controls.busy} onClick={() => void useSubscription(page, id)}>
              Use my subscription
            </button>
          )}
          <button
            type="button"
            class="quiet"
            title={CONNECT_TOOLTIP}
            disabled={controls.connectDisabled}
            onClick={() => void runConnectPrompt(page, id)}
          >
            Run connect prompt<span class="visually-hidden"> for {row.label}</span>
          </button>
          <button
            type="button"
            class="danger"
            data-takes-focus
            title={controls.deregisterTooltip ?? undefined}
            disabled={controls.deregisterDisabled}
            onClick={() => askToDeregister(page, id)}
          >
            De-register…<span class="visually-hidden"> {row.label}</span>
          </button>
        </>
      );
    case 'register':
      return (
        <button type="button" title={controls.tooltip ?? undefined} disabled={controls.disabled} onClick={() => void registerAgent(page, id)}>
          Register<span class="visually-hidden"> {row.label}</span>
        </button>
      );
  }
}

function AgentItem({ page, row, context, state }: { page: Page; row: AgentRow; context: RowContext; state: AppState }) {
  const label = healthLabel(row);
  const meta = metaText(row);
  const controls = rowControls(row, context);
  const reason = disabledReason(controls);
  return (
    <li class={row.wrapped ? 'agent' : 'agent absent'} data-focus-home>
      <div class="agent-head">
        <h3 class="name" tabIndex={-1} data-focus-label>
          {row.label}
        </h3>
        <span class={`badge health-${row.health}`} role="img" aria-label={`Status: ${label}`}>
          {label}
        </span>
        {/* how the app is covered, once it is: beside "Not wrapped" it would say the opposite */}
        {row.wrapped && (
          <span class={`pill tier-${row.tier}`} title={tierTooltip(row)}>
            {row.tierLabel}
          </span>
        )}
      </div>
      {meta !== '' && <p class="meta">{meta}</p>}
      <div class="records">
        <p class="records-yes">Records: {row.records}</p>
        <p class="records-no">{row.omits}</p>
      </div>
      <div class="row agent-buttons">
        <TakesFocus key={controls.kind}>
          <RowButtons page={page} row={row} controls={controls} />
        </TakesFocus>
        {reason !== null && <span class="reason">{reason}</span>}
      </div>
      <PlaceNotice state={state} place={agentPlace(row.key)} />
    </li>
  );
}

/** The panel "AI apps on this machine": every agent covered here, its health and its buttons. */
export function AgentsPanel({ state, now = Date.now() }: { state: AppState; now?: number }) {
  const page = usePage();
  const rows = agentRows(state.desktopState, state.agentStatus, state.detectReport, now);
  const context: RowContext = {
    report: state.desktopState,
    action: state.action,
    confirmStage: state.confirmStage,
    signedInAndLive: signedInAndLive(state),
  };
  return (
    <section class="panel agents-panel" id="agents" aria-labelledby="agents-eyebrow">
      <h2 class="eyebrow" id="agents-eyebrow">
        AI apps on this machine
      </h2>
      <p class="sub">
        {'Every app Pellix covers here, and what each one records. A '}
        <strong>wrapped</strong>
        {' agent runs a Pellix hook, so every action it takes is recorded and can be refused. Pellix does not run the agent, so the record is what the agent reported. A '}
        <strong>connected</strong>
        {' app has no hook: Pellix serves it a toolbelt and refuses the calls its mandate does not allow, and sees nothing else the app does. Neither covers what the other covers.'}
      </p>
      {rows.length > 0 && (
        <ul class="agent-list">
          {rows.map((row, index) => (
            <AgentItem key={`${index}:${row.key}`} page={page} row={row} context={context} state={state} />
          ))}
        </ul>
      )}
      <p class="sub">
        {'Running something else? '}
        <ExternalLink url={WRAP_AN_AGENT_URL}>Wrap your own agent</ExternalLink>
        {' with '}
        <code>pellix agent run</code>
        {'. No new install is needed.'}
      </p>
    </section>
  );
}
