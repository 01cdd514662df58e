// Where an action was started: an agent's row, a panel, a wizard step. A failure is drawn there,
// beside the control that was pressed, as well as in the notice at the top of the page, which a
// user lower on the page does not see.

import type { AppState } from './state';

export type Place = string;

export function agentPlace(id: string): Place {
  return `agent:${id}`;
}

export const CLI_PLACE: Place = 'cli';
export const WIZARD_TOOLS_PLACE: Place = 'wizard-tools';
export const WORKSPACE_PLACE: Place = 'workspace';
export const TOOLS_PLACE: Place = 'tools';
export const UNINSTALL_PLACE: Place = 'uninstall';
export const MACHINE_PLACE: Place = 'machine';

/** The error notice when an action started at `place` put it up, else null. */
export function noticeAt(state: AppState, place: Place): string | null {
  return state.noticePlace === place ? state.errorNotice : null;
}
