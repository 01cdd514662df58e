import { describe, expect, it } from 'vitest';
import { agentRows, agentsSummary, wrappedHealth, type AgentRow, type Health, type WrappedHealthInput } from '../src/health';
import { readStatusReport, type StatusReport } from '../src/reports';
import { enrolledReport } from './fixtures';

const now = Date.parse('2025-03-10T12:00:00Z');
const ago = (ms: number) => new Date(now - ms).toISOString();
const MIN = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

const COMPLETE = { complete: true, present: ['PreToolUse'], missing: [] };
const NOT_JSON = `<html><body>${'busy '.repeat(40)}</body></html>`;

describe('wrappedHealth', () => {
  const input = (patch: Partial<WrappedHealthInput>): WrappedHealthInput => ({
    collectorUp: true,
    hooks: COMPLETE,
    hooksUnknown: false,
    seen: ago(2 * MIN),
    daemon: { spool_depth: 0, last_ingest_at: ago(MIN) },
    now,
    ...patch,
  });

  it.each<[string, Partial<WrappedHealthInput>, Health, string]>([
    ['the collector is down, whatever else', { collectorUp: false, hooks: { complete: false, present: [], missing: ['Stop'] } }, 'down', 'collector not answering'],
    ['one hook missing', { hooks: { complete: false, present: [], missing: ['Stop'] } }, 'degraded', '1 hook missing'],
    [
      'missing hooks beat a delivery error',
      { hooks: { complete: false, present: [], missing: ['Stop', 'PreToolUse'] }, daemon: { spool_depth: 2, last_error: 'x' } },
      'degraded',
      '2 hooks missing',
    ],
    [
      'an error with events waiting and a recent delivery: retrying, the full stop kept',
      { daemon: { spool_depth: 2, last_error: 'timeout.', last_ingest_at: ago(9 * MIN) } },
      'pending',
      'retrying: timeout.',
    ],
    [
      'a 503 whose body is not JSON names its first 120 characters',
      { daemon: { spool_depth: 2, last_error: `POST /v1/ingest answered 503: ${NOT_JSON}`, last_ingest_at: ago(MIN) } },
      'pending',
      `retrying: Pellix answered 503: ${NOT_JSON.slice(0, 120)}`,
    ],
    [
      'an error with events waiting and the last delivery over 10 minutes ago',
      { daemon: { spool_depth: 1, last_error: 'answered 401: {"error":"token expired"}', last_ingest_at: ago(11 * MIN) } },
      'degraded',
      'not sending: Pellix answered 401: token expired',
    ],
    ['an error with events waiting and no delivery ever', { daemon: { spool_depth: 1, last_error: 'refused' } }, 'degraded', 'not sending: refused'],
    ['last seen eight days ago, nothing pending', { seen: ago(8 * DAY) }, 'idle', 'last run 8d ago'],
    [
      'refused after the last delivery',
      { daemon: { spool_depth: 0, last_ingest_at: ago(30 * MIN), last_refused_at: ago(5 * MIN) } },
      'degraded',
      'events refused since the last delivery',
    ],
    ['refused and never delivered', { daemon: { last_refused_at: ago(5 * MIN) } }, 'degraded', 'events refused since the last delivery'],
    [
      'refused before the last delivery',
      { daemon: { spool_depth: 0, last_ingest_at: ago(MIN), last_refused_at: ago(2 * HOUR) } },
      'healthy',
      'last run 2m ago · delivered to Pellix',
    ],
    [
      'delivered after the run, an old error left over',
      { daemon: { spool_depth: 0, last_error: 'timeout', last_ingest_at: ago(MIN) } },
      'healthy',
      'last run 2m ago · delivered to Pellix',
    ],
    ['clean: nothing waiting, no error, nothing delivered yet', { daemon: {} }, 'healthy', 'last run 2m ago · delivered to Pellix'],
    ['hooks unknown', { hooks: null, hooksUnknown: true }, 'unknown', 'hooks unknown; last run 2m ago'],
    [
      'recorded but not delivered, run 5 minutes ago',
      { seen: ago(5 * MIN), daemon: { spool_depth: 0, last_error: 'timeout', last_ingest_at: ago(HOUR) } },
      'pending',
      'recorded, waiting to send',
    ],
    [
      'recorded but not delivered, run 20 minutes ago',
      { seen: ago(20 * MIN), daemon: { spool_depth: 3, last_ingest_at: ago(HOUR) } },
      'degraded',
      'recorded, waiting to send',
    ],
    ['a run time that does not parse skips the 7-day test', { seen: 'last tuesday', daemon: {} }, 'healthy', 'last run last tuesday · delivered to Pellix'],
    ['no run recorded', { seen: undefined }, 'idle', 'wrapped · no runs recorded yet'],
  ])('%s', (_name, patch, health, summary) => {
    expect(wrappedHealth(input(patch))).toEqual({ health, summary });
  });
});

describe('agentRows', () => {
  const status = (doc: Record<string, unknown>): StatusReport => readStatusReport(JSON.stringify({ enrolled: true, ...doc })) as StatusReport;
  const row = (rows: AgentRow[], key: string) => rows.find((item) => item.key === key) as AgentRow;

  it('no report, no rows', () => {
    expect(agentRows(null, null, null, now)).toEqual([]);
  });

  it('one row per catalogue agent in catalogue order, then the collector agents it does not know', () => {
    const report = enrolledReport({}, {
      spool_depth: 0,
      agents: [
        { runtime: 'aider', key: 'aider-main', label: 'Aider', last_seen_at: ago(3 * MIN) },
        { runtime: 'codex', key: 'codex', label: 'Codex', last_seen_at: ago(MIN) },
        { runtime: 'goose', key: 'goose', last_seen_at: ago(10 * DAY) },
      ],
    });
    const rows = agentRows(report, status({ codexHooks: COMPLETE }), null, now);
    expect(rows.map((item) => [item.key, item.kind, item.wrapped, item.health, item.summary])).toEqual([
      ['claude-code', 'harness', false, 'not_wrapped', 'not wrapped'],
      ['codex', 'harness', true, 'healthy', 'last run 1m ago · delivered to Pellix'],
      ['cursor', 'harness', true, 'idle', 'wrapped · no runs recorded yet'],
      ['stella', 'harness', false, 'not_wrapped', 'not wrapped'],
      ['claude-desktop', 'connected', false, 'not_wrapped', 'not connected'],
      ['aider-main', 'custom', true, 'healthy', 'last run 3m ago · delivered to Pellix'],
      ['goose', 'custom', true, 'idle', 'last run 10d ago'],
    ]);
    const custom = row(rows, 'aider-main');
    expect(custom).toMatchObject({ label: 'Aider', details: ['reports its own steps'], tier: 'harness', tierLabel: 'Wrapped' });
    expect(row(rows, 'goose').label).toBe('goose');
  });

  it('a collector that does not answer adds no rows of its own and marks wrapped agents down', () => {
    const rows = agentRows(enrolledReport({}, null), null, null, now);
    expect(rows).toHaveLength(5);
    expect(rows.filter((item) => item.wrapped).map((item) => item.health)).toEqual(['down', 'down']);
  });

  it('an agent the collector knows but the host does not wrap says when it was last seen', () => {
    const report = enrolledReport({}, { agents: [{ runtime: 'stella', key: 'stella', label: 'stella', last_seen_at: ago(3 * HOUR) }] });
    expect(row(agentRows(report, null, null, now), 'stella').summary).toBe('not wrapped · last seen 3h ago');
  });

  it('details: the version, the hook presence and the credential fact, in that order', () => {
    const report = enrolledReport({
      host: { ...enrolledReport().host, harnesses: ['codex'], codex_version: '0.41.0' },
    });
    const rows = agentRows(
      report,
      status({
        codexHooks: { complete: false, present: ['Stop'], missing: ['PreToolUse'] },
        modelBaseUrls: [{ harness: 'codex', ours: true }],
        modelCredentials: [{ harness: 'codex', brokered: false, reason: 'subscription_login' }],
      }),
      null,
      now,
    );
    expect(row(rows, 'codex')).toMatchObject({
      health: 'degraded',
      summary: '1 hook missing',
      details: [
        'Codex 0.41.0',
        'hooks missing: PreToolUse',
        'own ChatGPT login crosses the proxy (use your subscription to broker it)',
      ],
      subscriptionLogin: true,
    });
  });

  it('cursor hook files that each miss a different hook count two missing hooks', () => {
    const report = enrolledReport({}, { agents: [{ runtime: 'cursor', last_seen_at: ago(MIN) }], last_ingest_at: ago(MIN) });
    const rows = agentRows(
      report,
      status({
        cursorHooks: [
          { complete: false, present: ['beforeShellExecution'], missing: ['afterFileEdit'] },
          { complete: false, present: ['afterFileEdit'], missing: ['beforeShellExecution'] },
        ],
      }),
      null,
      now,
    );
    expect(row(rows, 'cursor')).toMatchObject({
      health: 'degraded',
      summary: '2 hooks missing',
      details: ['hooks missing: afterFileEdit, beforeShellExecution'],
    });
  });

  it('without a status report a healthy agent reads unknown and shows no facts', () => {
    const report = enrolledReport({}, { agents: [{ runtime: 'codex', last_seen_at: ago(MIN) }], last_ingest_at: ago(MIN) });
    expect(row(agentRows(report, null, null, now), 'codex')).toMatchObject({
      health: 'unknown',
      summary: 'hooks unknown; last run 1m ago',
      details: [],
    });
  });

  it('an agent found only as an application cannot be sent the connect prompt', () => {
    const detect = {
      enrolled: true,
      harnesses: [
        { harness: 'cursor', label: 'Cursor', installed: true, enrolled: true, foundVia: 'app' as const },
        { harness: 'codex', label: 'Codex', installed: true, enrolled: true, foundVia: 'cli' as const },
      ],
    };
    const rows = agentRows(enrolledReport(), null, detect, now);
    expect([row(rows, 'codex').drivable, row(rows, 'cursor').drivable, row(rows, 'claude-desktop').drivable]).toEqual([true, false, false]);
  });

  describe('the gateway app', () => {
    const connection = { client: 'claude-ai', calls: 12, refused: 0, last_seen_at: ago(4 * MIN) };
    const gateway = (daemon: unknown, claudeDesktop: unknown, harnesses: string[] = ['claude-desktop']) => {
      const report = enrolledReport({ host: { ...enrolledReport().host, harnesses } }, daemon);
      const doc = claudeDesktop === undefined ? {} : { claudeDesktop };
      return row(agentRows(report, status(doc), null, now), 'claude-desktop');
    };
    const present = { present: true };

    it.each<[string, unknown, unknown, Health, string]>([
      ['the collector is down', null, present, 'down', 'collector not answering, so this app has no Pellix tools'],
      [
        'an entry from an earlier enrollment',
        { connected: [connection] },
        { present: false, foreignEnrollment: true },
        'degraded',
        'an entry from an earlier enrollment is still in this app; reconnect it',
      ],
      ['the entry is gone', { connected: [connection] }, { present: false }, 'degraded', "connected, but the entry is missing from this app's config"],
      [
        'no tool call yet (another client does not count)',
        { connected: [{ ...connection, client: 'other' }] },
        present,
        'idle',
        'connected · no tool calls yet. Restart the app if you just connected it.',
      ],
      ['no entry in the status report', { connected: [connection] }, undefined, 'unknown', 'entry unknown; last tool call 4m ago'],
      ['healthy', { connected: [connection] }, present, 'healthy', 'last tool call 4m ago'],
    ])('%s', (_name, daemon, entry, health, summary) => {
      expect(gateway(daemon, entry)).toMatchObject({ wrapped: true, kind: 'connected', tier: 'gateway', health, summary });
    });

    it('not in the host: not connected', () => {
      expect(gateway({ connected: [connection] }, present, ['codex'])).toMatchObject({ wrapped: false, health: 'not_wrapped', summary: 'not connected' });
    });

    it.each([
      ['calls only', { ...connection, calls: 1 }, { present: true }, ['1 tool call through Pellix']],
      [
        'refusals and other servers',
        { ...connection, refused: 2 },
        { present: true, otherServerNames: ['github', 'slack'] },
        ['12 tool calls through Pellix', '2 refused by its mandate', '2 other MCP servers in this app that Pellix does not see'],
      ],
      ['no connection, one other server', undefined, { present: true, otherServerNames: ['github'] }, ['1 other MCP server in this app that Pellix does not see']],
    ])('details: %s', (_name, conn, entry, details) => {
      expect(gateway({ connected: conn ? [conn] : [] }, entry).details).toEqual(details);
    });
  });
});

describe('agentsSummary', () => {
  const rows = (...healths: Health[]) =>
    healths.map((health) => ({ wrapped: health !== 'not_wrapped', health }) as AgentRow);

  it.each<[string, AgentRow[], string]>([
    ['nothing wrapped', rows('not_wrapped', 'not_wrapped'), 'no agents wrapped yet'],
    ['no rows at all', [], 'no agents wrapped yet'],
    ['one agent', rows('healthy', 'not_wrapped'), '1 agent wrapped · 1 healthy'],
    ['one healthy and two idle, in that order', rows('idle', 'healthy', 'idle'), '3 agents wrapped · 1 healthy · 2 idle'],
    [
      'every health in its order, down last',
      rows('down', 'degraded', 'pending', 'idle', 'unknown', 'healthy'),
      '6 agents wrapped · 1 healthy · 1 unknown · 1 idle · 1 sending · 1 needs attention · 1 collector down',
    ],
  ])('%s', (_name, given, expected) => {
    expect(agentsSummary(given)).toBe(expected);
  });

  it('counts the rows of a real report', () => {
    const report = enrolledReport(
      { host: { ...enrolledReport().host, harnesses: ['claude-code', 'codex', 'cursor'] } },
      {
        last_ingest_at: ago(MIN),
        agents: [
          { runtime: 'claude-code', last_seen_at: ago(2 * MIN) },
          { runtime: 'codex', last_seen_at: ago(9 * DAY) },
        ],
      },
    );
    const status = readStatusReport(JSON.stringify({ enrolled: true, hooks: COMPLETE, codexHooks: COMPLETE, cursorHooks: [COMPLETE] }));
    expect(agentsSummary(agentRows(report, status, null, now))).toBe('3 agents wrapped · 1 healthy · 2 idle');
  });
});
