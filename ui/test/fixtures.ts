// Machine reports as `desktop_state` answers them.

import type { DesktopReport } from '../src/state';

export function notSetUpReport(extra: Partial<DesktopReport> = {}): DesktopReport {
  return {
    platform: 'linux',
    arch: 'x86_64',
    app_version: '2.1.5',
    config: {
      path: '/home/ada/.config/pellix/config.json',
      logged_in: false,
      org_slug: null,
      workspace_slug: null,
      api_url: 'https://api.example.test',
      app_url: 'https://app.example.test',
    },
    host: null,
    host_error: null,
    host_path: '/home/ada/.kesto/agents',
    daemon: null,
    log_path: '/home/ada/.kesto/kestod.log',
    log_present: false,
    pellix_on_path: null,
    kesto_on_path: null,
    cli_install_dir: '/home/ada/.local/bin',
    cli_links_present: false,
    ...extra,
  };
}

export function enrolledReport(extra: Partial<DesktopReport> = {}, daemon: unknown = { uptime_s: 40, spool_depth: 0 }): DesktopReport {
  return notSetUpReport({
    config: { logged_in: true, org_slug: 'acme', workspace_slug: 'core', app_url: 'https://app.example.test' },
    host: {
      agent_key: 'ada-laptop-7f3',
      org_slug: 'acme',
      workspace_slug: 'core',
      host_status: 'active',
      harnesses: ['codex', 'cursor'],
      port: 7420,
      bundle: { expires_at: null, mode: 'observe', version: 3 },
    },
    daemon,
    ...extra,
  });
}

export const STATUS_JSON = JSON.stringify({ enrolled: true, gateway: { listening: true, port: 8787 } });
