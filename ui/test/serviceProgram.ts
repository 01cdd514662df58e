// A program behind the bridge whose machine changes as the tool runs: signing in, scanning,
// registering and verifying move its report the way the real tool would.

import type { DesktopReport, Organization, Workspace } from '../src/state';
import { FakeTransport, type ScriptedRun } from './fakeTransport';
import { STATUS_JSON } from './fixtures';

export const ORGS: Organization[] = [
  { id: 'o1', slug: 'acme', name: 'Acme' },
  { id: 'o2', slug: 'zeta', name: 'Zeta Labs' },
];

export const WORKSPACES: Record<string, Workspace[]> = {
  acme: [
    { slug: 'core', name: 'Core' },
    { slug: 'docs', name: 'Docs' },
  ],
  zeta: [{ slug: 'w1', name: 'W1' }],
};

export const DETECTION = {
  enrolled: false,
  harnesses: [
    { harness: 'claude-code', label: 'Claude Code', installed: false, enrolled: false, coverableWhenAbsent: 'hooks go into ~/.claude' },
    { harness: 'codex', label: 'Codex', installed: true, enrolled: false, foundVia: 'cli', version: '0.30.1', path: '/usr/bin/codex' },
    { harness: 'cursor', label: 'Cursor', installed: true, enrolled: false, foundVia: 'app', path: '/opt/cursor' },
    { harness: 'stella', label: 'stella', installed: false, enrolled: false },
  ],
};

export type RunScript = (args: string[]) => ScriptedRun | 'open' | undefined;

export class ServiceProgram {
  readonly fake = new FakeTransport();
  report: DesktopReport;
  /** Answers of the service; a rejected promise carries the service's sentence. */
  organizations: () => unknown = () => ({ organizations: ORGS });
  workspaces: (org: string) => unknown = (org) => ({ workspaces: WORKSPACES[org] ?? [] });
  /** Tool runs the test scripts itself; undefined falls back to the defaults below. */
  script: RunScript = () => undefined;
  detection: unknown = DETECTION;

  constructor(report: DesktopReport) {
    this.report = report;
    this.fake
      .answer('desktop_state', () => this.report)
      .answer('set_busy', null)
      .answer('update_policy', null)
      .answer('kill_sidecar', null)
      .answer('api_post', (args: Record<string, unknown>) =>
        args.path === '/v1/user/organizations'
          ? this.organizations()
          : this.workspaces(String((args.body as { orgSlug?: unknown }).orgSlug)),
      );
    this.fake.scriptRuns((args) => this.script(args) ?? this.defaultRun(args));
  }

  private defaultRun(args: string[]): ScriptedRun | 'open' {
    const line = args.join(' ');
    if (line === 'agent status --json') return { lines: [{ stream: 'stdout', text: STATUS_JSON }], code: 0 };
    if (line === 'agent detect --json') return { lines: [{ stream: 'stdout', text: JSON.stringify(this.detection) }], code: 0 };
    if (args[0] === 'login') return 'open';
    if (args[1] === 'verify') {
      return { lines: [{ stream: 'stdout', text: JSON.stringify({ ok: true, detail: 'recorded', seq: 5 }) }], code: 0 };
    }
    return { code: 0 };
  }

  /** The arguments of every tool run but the status readings, in order. */
  runs(): string[][] {
    return this.fake
      .callsOf('run_sidecar')
      .map((call) => call.args as string[])
      .filter((args) => args.join(' ') !== 'agent status --json');
  }

  runsOf(word: string): string[][] {
    return this.runs().filter((args) => args[1] === word || args[0] === word);
  }
}

export function signedInConfig(org = 'acme', workspace = 'core') {
  return {
    logged_in: true,
    org_slug: org,
    workspace_slug: workspace,
    api_url: 'https://api.example.test',
    app_url: 'https://app.example.test',
  };
}
