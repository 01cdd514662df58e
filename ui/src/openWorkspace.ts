import { workspaceAddress } from './machine';
import type { Page } from './page';
import { activeHost } from './state';

/** "Open this workspace in Pellix": the host's workspace in the web app; nothing without a host. */
export function openWorkspace(page: Page): void {
  const report = page.state.desktopState;
  const address = workspaceAddress(report, activeHost(report));
  if (address !== null) void page.openLink(address);
}
