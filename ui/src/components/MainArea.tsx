import { activeHost, type AppState, type HostRecord } from '../state';
import { ActivityPanel } from './ActivityPanel';
import { AgentsPanel } from './AgentsPanel';
import { CliPanel } from './CliPanel';
import { MachinePanel } from './MachinePanel';
import { NotSetUpScreen } from './NotSetUpScreen';
import { ToolsOutOfDate } from './ToolsOutOfDate';
import { UninstallPanel } from './UninstallPanel';
import { UpdatesPanel } from './UpdatesPanel';
import { Wizard } from './Wizard';
import { WorkspacePanel } from './WorkspacePanel';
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

/** Above every screen while desktop.json cannot be changed: every action that writes it refuses. */
function DamagedSettings({ error }: { error: string }) {
  return (
    <section class="panel" aria-label="Settings file damaged">
      <h2 class="headline">Pellix cannot change its settings</h2>
      <p class="sub">
        {`${error}. Until then linking, unlinking, removal and the update setting do nothing.`}
      </p>
    </section>
  );
}

/** The screen of an enrolled machine, its panels in their fixed order. */
function StatusScreen({ state, host, now }: { state: AppState; host: HostRecord; now: number }) {
  const report = state.desktopState;
  return (
    <>
      <MachinePanel state={state} host={host} now={now} />
      <AgentsPanel state={state} now={now} />
      <WorkspacePanel state={state} />
      <CliPanel state={state} />
      {report?.platform === 'macos' && state.updatePolicy !== null && <UpdatesPanel state={state} />}
      <ToolsOutOfDate state={state} />
      <ActivityPanel state={state} />
      {!state.removed && <UninstallPanel state={state} />}
    </>
  );
}

export function MainArea({ state, now }: { state: AppState; now: number }) {
  const error = state.desktopState?.settings_error;
  const area = <Area state={state} now={now} />;
  if (typeof error !== 'string' || error === '') return area;
  return (
    <>
      <DamagedSettings error={error} />
      {area}
    </>
  );
}

function Area({ state, now }: { state: AppState; now: number }) {
  const report = state.desktopState;
  const host = activeHost(report);
  switch (chooseMainArea(state)) {
    case 'reading':
      return <BusyLine>Reading this machine…</BusyLine>;
    case 'unreadable':
      return <UnreadableEnrollment path={report?.host_path ?? ''} error={report?.host_error ?? ''} />;
    case 'wizard':
      return <Wizard state={state} />;
    case 'status':
      return host ? <StatusScreen state={state} host={host} now={now} /> : null;
    case 'not-set-up':
      return <NotSetUpScreen state={state} />;
  }
}
