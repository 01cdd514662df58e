import { describe, expect, it } from 'vitest';
import { readDetectionReport, readStatusReport, readVerificationReport } from '../src/reports';

const status = (doc: unknown) => readStatusReport(JSON.stringify(doc));

describe('readStatusReport', () => {
  it.each([
    ['not JSON', 'enrolled: yes'],
    ['not an object', '[true]'],
    ['enrolled missing', '{"hooks":{"complete":true}}'],
    ['enrolled not a boolean', '{"enrolled":"true"}'],
  ])('gives no report when %s', (_name, stdout) => {
    expect(readStatusReport(stdout)).toBeNull();
  });

  it('keeps only the fields it knows, each after its own check', () => {
    const report = status({
      enrolled: true,
      extra: 'ignored',
      hooks: { complete: true, present: ['PreToolUse', 7, 'Stop'], missing: 'none' },
      codexHooks: { complete: 'yes', present: [] },
      stellaHooks: null,
      claudeDesktop: { present: true, foreignEnrollment: 'true', otherServerNames: ['a', 2, 'b'] },
      service: { kind: 'systemd', installed: true, running: null, detail: 'user bus missing' },
      gateway: { listening: true, port: '8787' },
      modelBaseUrls: [
        { harness: 'codex', ours: true, shadowedBy: { env: 'OPENAI_BASE_URL' } },
        { harness: 'cursor', ours: 'yes', shadowedBy: 'x' },
        { ours: true },
      ],
      modelCredentials: [{ harness: 'claude-code', brokered: true, reason: 7 }, { harness: 'codex', reason: 'no key' }],
      tiers: { codex: 'harness', cursor: 'gateway', stella: 'loud', 'claude-code': 1 },
    });
    expect(report).toEqual({
      enrolled: true,
      hooks: { complete: true, present: ['PreToolUse', 'Stop'], missing: [] },
      claudeDesktop: { present: true, foreignEnrollment: false, otherServerNames: ['a', 'b'] },
      service: { kind: 'systemd', installed: true, running: null, detail: 'user bus missing' },
      modelBaseUrls: [
        { harness: 'codex', ours: true, shadowed: true },
        { harness: 'cursor', ours: false, shadowed: false },
      ],
      modelCredentials: [
        { harness: 'claude-code', brokered: true },
        { harness: 'codex', brokered: false, reason: 'no key' },
      ],
      tiers: { codex: 'harness', cursor: 'gateway' },
    });
  });

  it.each([
    ['running missing', { kind: 'systemd', installed: true }, undefined],
    ['running a string', { kind: 'systemd', installed: true, running: 'yes' }, undefined],
    ['installed missing', { kind: 'systemd', running: true }, undefined],
    ['detail not a string', { kind: 'launchd', installed: false, running: false, detail: 3 }, { kind: 'launchd', installed: false, running: false }],
  ])('service with %s', (_name, service, expected) => {
    expect(status({ enrolled: true, service })?.service).toEqual(expected);
  });

  it.each([
    ['an empty array gives nothing', [], undefined],
    ['no valid entry gives nothing', [{ complete: 'no' }, 'x'], undefined],
    [
      'one complete entry',
      [{ complete: true, present: ['a', 'b'], missing: [] }],
      { complete: true, present: ['a', 'b'], missing: [] },
    ],
    [
      'missing names of every valid entry are united and taken off the first present list',
      [
        { complete: false, present: ['a', 'b', 'c'], missing: ['d'] },
        { complete: 'bad', missing: ['a'] },
        { complete: true, present: ['x'], missing: ['b'] },
      ],
      { complete: false, present: ['a', 'c'], missing: ['d', 'b'] },
    ],
    [
      'fail-open enforcement counts as missing',
      [{ complete: true, present: ['a', 'b'], missing: [], failOpenEnforcement: ['b', 4] }],
      { complete: false, present: ['a'], missing: ['b'] },
    ],
    [
      'an invalid first element does not supply the present list',
      [{ present: ['z'] }, { complete: true, present: ['a'] }],
      { complete: true, present: ['a'], missing: [] },
    ],
  ])('cursor hooks: %s', (_name, cursorHooks, expected) => {
    expect(status({ enrolled: false, cursorHooks })?.cursorHooks).toEqual(expected);
  });

  it.each([
    ['listening and a port', { listening: false, port: 0 }, { listening: false, port: 0 }],
    ['port as text', { listening: true, port: '1' }, undefined],
    ['listening missing', { port: 1 }, undefined],
  ])('gateway with %s', (_name, gateway, expected) => {
    expect(status({ enrolled: true, gateway })?.gateway).toEqual(expected);
  });
});

describe('readDetectionReport', () => {
  const agent = (fields: Record<string, unknown> = {}) => ({
    harness: 'codex',
    label: 'Codex',
    installed: true,
    enrolled: false,
    ...fields,
  });
  const detect = (harnesses: unknown[], extra: Record<string, unknown> = {}) =>
    readDetectionReport(JSON.stringify({ enrolled: false, harnesses, ...extra }));

  it('keeps other top-level fields and narrows the agents to the catalogue, in the tool order', () => {
    const report = detect(
      [
        agent({ harness: 'cursor', label: 'Cursor', path: '/usr/bin/cursor-agent', foundVia: 'cli' }),
        agent({ harness: 'aider', label: 'Aider' }),
        agent({ harness: 'claude-code', label: 'Claude Code', foundVia: 'app', version: '1.2.3' }),
      ],
      { scannedAt: '2025-01-01' },
    );
    expect(report).toEqual({
      enrolled: false,
      scannedAt: '2025-01-01',
      harnesses: [
        { harness: 'cursor', label: 'Cursor', installed: true, enrolled: false, path: '/usr/bin/cursor-agent', foundVia: 'cli' },
        { harness: 'claude-code', label: 'Claude Code', installed: true, enrolled: false, foundVia: 'app', version: '1.2.3' },
      ],
    });
  });

  it.each([
    ['installed missing', { installed: undefined }],
    ['enrolled a string', { enrolled: 'no' }],
    ['label missing', { label: undefined }],
    ['path a number', { path: 12 }],
    ['unavailableReason an object', { unavailableReason: {} }],
    ['foundVia unknown', { foundVia: 'store' }],
  ])('one malformed agent (%s) counts as no report', (_name, fields) => {
    expect(detect([agent({ harness: 'claude-code', label: 'Claude Code' }), agent(fields)])).toBeNull();
  });

  it.each([
    ['not JSON', 'scan failed'],
    ['enrolled missing', '{"harnesses":[]}'],
    ['harnesses not an array', '{"enrolled":true,"harnesses":{}}'],
    ['an element not an object', '{"enrolled":true,"harnesses":["codex"]}'],
  ])('no report when %s', (_name, stdout) => {
    expect(readDetectionReport(stdout)).toBeNull();
  });
});

describe('readVerificationReport', () => {
  it.each([
    [
      'the last JSON line counts',
      { code: 0, stdout: 'starting\n{"ok":false,"detail":"old"}\nrunning\n{"ok":true,"detail":"seen","sessionId":"s1","sessionUuid":"u1","seq":4}\n', stderr: '' },
      { ok: true, detail: 'seen', sessionId: 's1', sessionUuid: 'u1', seq: 4 },
    ],
    [
      'optional fields of the wrong type are dropped',
      { code: 0, stdout: '{"ok":true,"detail":"d","sessionId":5,"seq":"4"}', stderr: '' },
      { ok: true, detail: 'd' },
    ],
    [
      'a last JSON line without ok falls back to the error stream',
      { code: 1, stdout: '{"ok":true,"detail":"early"}\n{"detail":"late"}', stderr: '  agent not on PATH \n' },
      { ok: false, detail: 'agent not on PATH' },
    ],
    [
      'no JSON and no error stream names the exit code',
      { code: 3, stdout: 'nothing', stderr: '  ' },
      { ok: false, detail: 'Verifying the agent exited 3 without a result' },
    ],
    [
      'no exit code shows as ?',
      { code: null, stdout: '', stderr: '' },
      { ok: false, detail: 'Verifying the agent exited ? without a result' },
    ],
  ])('%s', (_name, outcome, expected) => {
    expect(readVerificationReport(outcome)).toEqual(expected);
  });
});
