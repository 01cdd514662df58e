import { useLayoutEffect, useRef } from 'preact/hooks';
import { Fragment, type ComponentChildren } from 'preact';
import '../styles/wizard.css';
import { agentName, joinAgentNames } from '../catalogue';
import { linkTools } from '../cliLinks';
import { WIZARD_TOOLS_PLACE } from '../places';
import { WRAP_AN_AGENT_URL } from '../links';
import { openWorkspace } from '../openWorkspace';
import type { DetectedAgent } from '../reports';
import { selectedOrg, selectedWorkspace, targetLabel } from '../selection';
import { signIn, signOut } from '../signIn';
import { activeHost, collectorUp, enrolledAgents, type AppState } from '../state';
import {
  collectorLine,
  currentStep,
  detectionText,
  enforcementText,
  expiredSessionText,
  installHints,
  isSelectable,
  noneInstalled,
  registerButtonText,
  registrable,
  runCandidates,
  runRowText,
  runTickable,
  STEP_TITLES,
  stepBadge,
  stepState,
  toolsTransient,
  transientText,
  type StepNumber,
} from '../wizard/wizardRules';
import {
  changeTarget,
  chooseTarget,
  leaveWizard,
  registerAgents,
  rescan,
  runVerification,
  seeOutcome,
  setRegisterTicked,
  setRunTicked,
} from '../wizard/wizardFlow';
import { ActivityPanel } from './ActivityPanel';
import { focusLost } from '../focus';
import { usePage } from './context';
import { ExternalLink } from './ExternalLink';
import { PlaceNotice } from './PlaceNotice';
import { OrgWorkspaceSelects, selectsDisabled } from './OrgWorkspaceSelects';
import { BusyLine, Spinner } from './Spinner';

const STEPS: readonly StepNumber[] = [1, 2, 3, 4, 5];

const STEP_ONE_TEXT =
  'Sign in opens your browser. Come back here when it says you are done. New to Pellix? Create an account. You name your organization and first workspace, then land back here.';

/** A button's text, or a spinner and the busy text while its action runs. */
function Busy({ busy, text, children }: { busy: boolean; text: string; children: ComponentChildren }) {
  return busy ? (
    <>
      <Spinner />
      {text}
    </>
  ) : (
    <>{children}</>
  );
}

function hostText(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function StepOne({ state, current }: { state: AppState; current: boolean }) {
  const page = usePage();
  const config = state.desktopState?.config;
  if (!current) return <p class="sub">{`Signed in · ${config?.api_url ?? ''}`}</p>;
  const busy = state.action !== null;
  return (
    <>
      <p class="sub">
        {`${state.sessionExpired ? expiredSessionText(config?.org_slug) : ''}${STEP_ONE_TEXT}`}
      </p>
      <div class="row">
        <button type="button" class="primary" disabled={busy} onClick={() => void signIn(page, 'signin')}>
          <Busy busy={state.action === 'signin'} text="Waiting for the browser…">
            Sign in
          </Busy>
        </button>
        <button type="button" disabled={busy} onClick={() => void signIn(page, 'signup')}>
          <Busy busy={state.action === 'signup'} text="Waiting for the browser…">
            Create an account
          </Busy>
        </button>
      </div>
    </>
  );
}

function StepTwo({ state, step }: { state: AppState; step: StepNumber }) {
  const page = usePage();
  if (step < 2) return null;
  if (step > 2) {
    return (
      <p class="sub">
        <code>{targetLabel(state)}</code>
        {step === 3 && (
          <>
            {' · '}
            <button type="button" class="quiet" disabled={state.action !== null} onClick={() => changeTarget(page)}>
              change
            </button>
          </>
        )}
      </p>
    );
  }
  const continueDisabled =
    selectsDisabled(state) || selectedOrg(state) === null || selectedWorkspace(state) === null || state.workspaces === null;
  return (
    <>
      <p class="sub">
        {"Only the organizations and workspaces you belong to are listed. This is where the machine's sessions are recorded."}
      </p>
      <div class="row">
        <OrgWorkspaceSelects state={state} />
      </div>
      <div class="row">
        <button type="button" class="primary" disabled={continueDisabled} onClick={() => chooseTarget(page)}>
          Continue
        </button>
        <button type="button" class="quiet" disabled={state.action !== null} onClick={() => void signOut(page)}>
          Sign out
        </button>
      </div>
    </>
  );
}

function AgentRow({ agent, state }: { agent: DetectedAgent; state: AppState }) {
  const page = usePage();
  const selectable = isSelectable(agent);
  const ticked = (state.registerSelection ?? []).includes(agent.harness);
  return (
    <li class={selectable ? 'agent' : 'agent absent off'}>
      <label class={selectable ? 'check' : 'check off'}>
        <input
          type="checkbox"
          id={`register-${agent.harness}`}
          checked={ticked}
          disabled={!selectable || state.action !== null}
          onChange={(event) => setRegisterTicked(page, agent.harness, (event.currentTarget as HTMLInputElement).checked)}
        />
        <span class="agent-name">{agent.label}</span>
      </label>
      <span class="meta">{detectionText(agent)}</span>
    </li>
  );
}

function StepThree({ state, step }: { state: AppState; step: StepNumber }) {
  const page = usePage();
  if (step > 3) return <p class="sub">{`${joinAgentNames(enrolledAgents(state.desktopState))} · hooks written`}</p>;
  if (step < 3) return null;
  const report = state.detectReport;
  const busy = state.action !== null;
  const transient = toolsTransient(state.desktopState);
  const selection = registrable(state.registerSelection, report);
  let agents: ComponentChildren;
  if (state.scanError !== null && !state.scanning) {
    agents = <p class="sub">The scan did not finish, so it is not known which agents are installed. Rescan to try again.</p>;
  } else if (state.scanning || report === null) {
    agents = <BusyLine>Scanning this machine…</BusyLine>;
  } else {
    agents = (
      <ul class="agents">
        {report.harnesses.map((agent) => (
          <AgentRow key={agent.harness} agent={agent} state={state} />
        ))}
      </ul>
    );
  }
  const hints = installHints();
  return (
    <>
      <p class="sub">
        {
          'Pellix looks for the agents it can govern and, with your go-ahead, writes its hooks into their settings. Untick any you do not want recorded.'
        }
      </p>
      {agents}
      {report !== null && !state.scanning && noneInstalled(report) && (
        <p class="notice">
          {'None of the agents above was found on this machine. Install one, then rescan: '}
          {hints.map((hint, index) => (
            <Fragment key={hint}>
              {index > 0 && ' · '}
              <code>{hint}</code>
            </Fragment>
          ))}
        </p>
      )}
      {transient && (
        <p class="notice">
          {`${transientText(state.desktopState?.platform)} `}
          <button type="button" class="quiet" disabled={busy} onClick={() => void linkTools(page, WIZARD_TOOLS_PLACE)}>
            <Busy busy={state.action === 'cli'} text="Copying…">
              Keep the tools
            </Busy>
          </button>
        </p>
      )}
      <PlaceNotice state={state} place={WIZARD_TOOLS_PLACE} />
      <div class="row">
        <button
          type="button"
          class="primary"
          disabled={busy || state.scanning || transient || selection.length === 0}
          onClick={() => void registerAgents(page)}
        >
          <Busy busy={state.action === 'enroll'} text="Registering…">
            {registerButtonText(selection)}
          </Busy>
        </button>
        <button type="button" class="quiet" disabled={busy || state.scanning} onClick={() => rescan(page)}>
          Rescan
        </button>
      </div>
      <p class="sub">
        {'Running something else? '}
        <ExternalLink url={WRAP_AN_AGENT_URL}>Wrap your own agent</ExternalLink>
        {' with '}
        <code>pellix agent run</code>
        {' once this machine is set up.'}
      </p>
      {/* mounted with step 3, so a failure that appears in it is announced */}
      <div class="result-region" role="alert">
      {state.registerResult !== null && !state.registerResult.ok && (
        <div class="result fail">
          <span class="glyph" aria-hidden="true">
            ✕
          </span>
          <strong class="result-headline">Registration failed</strong>
          <span class="result-detail mono">{state.registerResult.detail}</span>
          <span>
            {
              'Fix what the message names (a missing role in the org, no network, an agent not on PATH), then try again. The full output is in Activity below.'
            }
          </span>
        </div>
      )}
      </div>
    </>
  );
}

function StepFour({ state, step }: { state: AppState; step: StepNumber }) {
  const page = usePage();
  const report = state.desktopState;
  const host = activeHost(report);
  if (step < 4 || host === null) return null;
  const agentKey = hostText(host.agent_key);
  if (step > 4) {
    return (
      <p class="sub">
        {'Registered as '}
        <code>{agentKey}</code>
      </p>
    );
  }
  const enrolled = enrolledAgents(report);
  const detail = state.registerResult?.detail ?? `${joinAgentNames(enrolled)} registered.`;
  return (
    <>
      <div class="result" role="status">
        <span class="glyph" aria-hidden="true">
          ✓
        </span>
        <strong class="result-headline">
          {'This machine now reports to Pellix as '}
          <code>{agentKey}</code>
        </strong>
        <span>
          {`${detail} Reports to `}
          <code>{`${hostText(host.org_slug)}/${hostText(host.workspace_slug)}`}</code>
          {`; collector ${collectorLine(collectorUp(report), host.port)}; ${enforcementText(enrolled)}.`}
        </span>
      </div>
      <div class="row">
        <button type="button" class="primary" disabled={state.action !== null} onClick={() => seeOutcome(page)}>
          Continue
        </button>
      </div>
    </>
  );
}

function StepFive({ state, step }: { state: AppState; step: StepNumber }) {
  const page = usePage();
  const report = state.desktopState;
  const host = activeHost(report);
  if (step !== 5 || host === null) return null;
  const enrolled = enrolledAgents(report);
  const candidates = runCandidates(state.runSelection, enrolled, state.detectReport);
  const busy = state.action !== null;
  const connecting = state.action === 'connect';
  return (
    <>
      <p class="sub">
        {candidates.length > 0
          ? 'Pellix sends each wrapped agent one small prompt ("reply OK") and confirms the run was recorded and sealed. That is your first data in the workspace.'
          : "Nothing here to drive. A first run sends one prompt through an agent's command line, and no agent you registered has one here. A connected app reports through Pellix's MCP gateway, and the Cursor editor through ~/.cursor/hooks.json. Each reports the first time you use it. Open the workspace and watch it arrive."}
      </p>
      <ul class="agents">
        {enrolled.map((id) => {
          const meta = runRowText(id, state.detectReport, state.verifyResults[id], connecting);
          return (
            <li key={id} class="agent">
              {!runTickable(id, state.detectReport) ? (
                <span class="agent-name">{agentName(id)}</span>
              ) : (
                <label class="check">
                  <input
                    type="checkbox"
                    id={`run-${id}`}
                    checked={candidates.includes(id)}
                    disabled={busy}
                    onChange={(event) => setRunTicked(page, candidates, id, (event.currentTarget as HTMLInputElement).checked)}
                  />
                  <span class="agent-name">{agentName(id)}</span>
                </label>
              )}
              <span class="meta">{meta}</span>
            </li>
          );
        })}
      </ul>
      <div class="row">
        {candidates.length > 0 && (
          <button
            type="button"
            class={state.ranOnce ? undefined : 'primary'}
            disabled={busy}
            onClick={() => void runVerification(page)}
          >
            <Busy busy={connecting} text="Running…">
              {state.ranOnce ? 'Run again' : 'Yes, run the connect prompt'}
            </Busy>
          </button>
        )}
        <button
          type="button"
          class={state.ranOnce || candidates.length === 0 ? 'primary' : undefined}
          disabled={candidates.length > 0 && !state.ranOnce}
          onClick={() => openWorkspace(page)}
        >
          Open this workspace in Pellix
        </button>
        <button type="button" class="quiet" disabled={busy} onClick={() => leaveWizard(page)}>
          {state.ranOnce ? 'Finish' : 'Skip for now'}
        </button>
      </div>
    </>
  );
}

/** Moves focus to the current step's title when it was lost or is left in another step. */
function focusCurrentStep(list: HTMLOListElement): void {
  const current = list.querySelector('li[aria-current="step"]');
  const title = current?.querySelector<HTMLElement>('.step-title');
  if (!current || !title) return;
  const active = document.activeElement;
  const stranded = focusLost() || active === null || active === document.body || (list.contains(active) && !current.contains(active));
  if (stranded) title.focus();
}

/** The five-step setup of a machine that is not enrolled yet. */
export function Wizard({ state }: { state: AppState }) {
  const step = currentStep(state);
  const steps = useRef<HTMLOListElement>(null);
  const drawnStep = useRef<number | null>(null);
  // A step that ends takes its controls along, or leaves focus waiting on its title: the next
  // step's title gets the focus, so the keyboard starts at the top of what is new, not on its
  // first control (which may be a link far below, or one the step does not need yet).
  useLayoutEffect(() => {
    const first = drawnStep.current === null;
    drawnStep.current = step;
    if (first || steps.current === null) return;
    focusCurrentStep(steps.current);
  }, [step]);
  return (
    <>
      <section class="panel wizard" aria-labelledby="wizard-eyebrow">
        <p class="eyebrow first" id="wizard-eyebrow">
          Set up this machine
        </p>
        <h1 class="headline">Put your agents under Pellix control</h1>
        <p class="sub">Five steps, a few minutes. Nothing here needs the terminal.</p>
        {/* a list whatever its style: WebKit drops the list of an <ol> drawn without markers */}
        <ol class="steps" role="list" ref={steps}>
          {STEPS.map((n) => (
            <li key={n} class={`step ${stepState(n, step)}`} aria-current={n === step ? 'step' : undefined} data-focus-home>
              <span class="n" aria-hidden="true">
                {stepBadge(n, step)}
              </span>
              <div class="step-body">
                <h2 class="step-title" tabIndex={-1} data-focus-label>
                  {STEP_TITLES[n]}
                </h2>
                {n === 1 && <StepOne state={state} current={step === 1} />}
                {n === 2 && <StepTwo state={state} step={step} />}
                {n === 3 && <StepThree state={state} step={step} />}
                {n === 4 && <StepFour state={state} step={step} />}
                {n === 5 && <StepFive state={state} step={step} />}
              </div>
            </li>
          ))}
        </ol>
      </section>
      {(state.output.length > 0 || step >= 3) && <ActivityPanel state={state} />}
    </>
  );
}
