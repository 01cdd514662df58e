import type { ComponentChildren } from 'preact';
import { activeHost, type AppState } from '../state';
import { BusyLine } from './Spinner';

export type MainAreaKind = 'reading' | 'unreadable' | 'wizard' | 'status' | 'not-set-up';

/** Which one main area the window shows. */
export function chooseMainArea(state: AppState): MainAreaKind {
  const report = state.desktopState;
  if (report === null) return 'reading';
  if (typeof report.host_error === 'string' && report.host_error !== '') return 'unreadable';
  if (state.wizardShown === true) return 'wizard';
  if (activeHost(report) !== null) return 'status';
  return 'not-set-up';
}

function Panel({ id, eyebrow, first, label, children }: { id?: string; eyebrow: string; first?: boolean; label?: string; children?: ComponentChildren }) {
  const eyebrowId = id ? `${id}-eyebrow` : undefined;
  return (
    <section class="panel" id={id} aria-label={label} aria-labelledby={label ? undefined : eyebrowId}>
      <p class={first ? 'eyebrow first' : 'eyebrow'} id={eyebrowId}>
        {eyebrow}
      </p>
      {children}
    </section>
  );
}

function UnreadableEnrollment({ path, error }: { path: string; error: string }) {
  return (
    <section class="panel" aria-label="Enrollment file unreadable">
      <h2 class="headline">This machine's enrollment could not be read</h2>
      <p class="sub">
        {`${path}: ${error}. The machine may still be enrolled, so setup is not offered here, because it would write over that file. Run `}
        <code>pellix agent status</code>
        {' in a terminal to see what is in place, or '}
        <code>pellix agent unenroll --all</code>
        {' to remove it, then reopen Pellix.'}
      </p>
    </section>
  );
}

// The screens themselves (the wizard's steps, the status panels, the removal screen) are drawn
// by their own components; until those stand here, each area shows its panels' titles.

function WizardArea() {
  return (
    <section class="panel wizard" aria-labelledby="wizard-eyebrow">
      <p class="eyebrow first" id="wizard-eyebrow">
        Set up this machine
      </p>
      <h1 class="headline">Put your agents under Pellix control</h1>
      <p class="sub">Five steps, a few minutes. Nothing here needs the terminal.</p>
    </section>
  );
}

function StatusArea({ state }: { state: AppState }) {
  const report = state.desktopState;
  return (
    <>
      <Panel id="host" eyebrow="This machine" first />
      <Panel id="agents" eyebrow="AI apps on this machine" />
      <Panel id="workspace" eyebrow="Workspace" />
      <Panel id="cli" eyebrow="Command line" />
      {report?.platform === 'macos' && state.updatePolicy !== null && <Panel id="updates" eyebrow="Updates" />}
      <Panel id="out" eyebrow="Activity" />
      {!state.removed && <Panel id="rm" eyebrow="Uninstall" />}
    </>
  );
}

function NotSetUpArea({ state }: { state: AppState }) {
  return (
    <>
      <section class="panel" aria-labelledby="not-set-up-headline">
        <h2 class="headline" id="not-set-up-headline">
          {state.removed ? 'Pellix was removed from this machine' : 'Pellix is no longer set up on this machine'}
        </h2>
      </section>
      <Panel id="out" eyebrow="Activity" />
      {!state.removed && <Panel id="rm" eyebrow="Uninstall" />}
    </>
  );
}

export function MainArea({ state }: { state: AppState }) {
  const report = state.desktopState;
  switch (chooseMainArea(state)) {
    case 'reading':
      return <BusyLine>Reading this machine…</BusyLine>;
    case 'unreadable':
      return <UnreadableEnrollment path={report?.host_path ?? ''} error={report?.host_error ?? ''} />;
    case 'wizard':
      return <WizardArea />;
    case 'status':
      return <StatusArea state={state} />;
    case 'not-set-up':
      return <NotSetUpArea state={state} />;
  }
}
