import { describe, expect, it } from 'vitest';
import { deliveryLight, readableServerError, statusLine } from '../src/delivery';
import { enrolledReport, notSetUpReport } from './fixtures';

const now = Date.parse('2025-03-10T12:00:00Z');
const ago = (ms: number) => new Date(now - ms).toISOString();
const MIN = 60_000;
const HOUR = 3_600_000;

describe('readableServerError', () => {
  const body = 'x'.repeat(130);
  it.each([
    ['no pattern: unchanged', 'connection refused', 'connection refused'],
    ['a two-digit status is no pattern', 'server answered 50: oops', 'server answered 50: oops'],
    ['the error object message', 'POST /v1/ingest answered 403: {"error":{"message":"host revoked","code":"revoked"}}', 'Pellix answered 403: host revoked'],
    ['its own message', 'answered 400: {"message":"bad batch"}', 'Pellix answered 400: bad batch'],
    ['the error object code', 'answered 409: {"error":{"code":"conflict"}}', 'Pellix answered 409: conflict'],
    ['the error field as text', 'answered 401: {"error":"token expired"}', 'Pellix answered 401: token expired'],
    ['JSON without a reason', 'answered 500: {"status":500}', 'Pellix answered 500: no reason given'],
    ['a body that is not JSON: its first 120 characters', `ingest answered 503: ${body}`, `Pellix answered 503: ${'x'.repeat(120)}`],
    ['across lines', 'upload failed\nPOST answered 502: <html>\nbad gateway</html>', 'Pellix answered 502: <html>\nbad gateway</html>'],
    ['the first pattern from the start', 'answered 500: relay answered 404: {"message":"gone"}', 'Pellix answered 500: relay answered 404: {"message":"gone"}'],
  ])('%s', (_name, text, expected) => {
    expect(readableServerError(text)).toBe(expected);
  });
});

describe('deliveryLight', () => {
  it.each([
    ['the collector is down', false, null, { light: 'red', label: 'Collector down', summary: 'The collector is not answering on this machine.' }],
    ['nothing sent, nothing refused: ready, not "Sending" beside "last sent never"', true, {}, { light: 'green', label: 'Ready', summary: 'Nothing sent yet. No events refused.' }],
    [
      'sent, nothing refused',
      true,
      { last_ingest_at: ago(2 * MIN) },
      { light: 'green', label: 'Sending', summary: 'Last sent 2m ago. No events refused.' },
    ],
    [
      '3 spooled with an error and nothing ever accepted',
      true,
      { spool_depth: 3, last_error: 'answered 503: down for maintenance.' },
      {
        light: 'red',
        label: 'Not sending',
        summary: '3 events waiting and none accepted since never. Pellix answered 503: down for maintenance. The collector keeps retrying.',
      },
    ],
    [
      'spooled with an error, last accepted 11 minutes ago',
      true,
      { spool_depth: 1, last_error: 'timeout', last_ingest_at: ago(11 * MIN) },
      { light: 'red', label: 'Not sending', summary: '1 events waiting and none accepted since 11m ago. timeout. The collector keeps retrying.' },
    ],
    [
      'spooled with an error, accepted recently',
      true,
      { spool_depth: 4, last_error: 'timeout.', last_ingest_at: ago(30_000) },
      { light: 'green', label: 'Sending', summary: 'Last sent 30s ago. No events refused. Retrying 4 waiting events: timeout.' },
    ],
    [
      'an error with nothing spooled is not mentioned',
      true,
      { spool_depth: 0, last_error: 'timeout', last_ingest_at: ago(30_000) },
      { light: 'green', label: 'Sending', summary: 'Last sent 30s ago. No events refused.' },
    ],
    [
      'refused after the last acceptance',
      true,
      { last_ingest_at: ago(2 * HOUR), last_refused_at: ago(HOUR) },
      {
        light: 'red',
        label: 'Not sending',
        summary: 'Pellix refused events 1h ago and has accepted none since. The collector retries them on its own.',
      },
    ],
    [
      'refused and nothing ever accepted',
      true,
      { last_refused_at: ago(5 * MIN) },
      {
        light: 'red',
        label: 'Not sending',
        summary: 'Pellix refused events 5m ago and has accepted none since. The collector retries them on its own.',
      },
    ],
    [
      'refused 30 minutes ago, accepted since',
      true,
      { last_ingest_at: ago(MIN), last_refused_at: ago(30 * MIN) },
      { light: 'yellow', label: 'Recent refusals', summary: 'Pellix refused events 30m ago. Events sent since then were accepted.' },
    ],
    [
      'refused two hours ago, accepted since',
      true,
      { last_ingest_at: ago(MIN), last_refused_at: ago(2 * HOUR) },
      { light: 'green', label: 'Sending', summary: 'Last sent 1m ago. The last refusal was 2h ago.' },
    ],
    [
      'an unparsable refusal time counts as none',
      true,
      { last_ingest_at: ago(MIN), last_refused_at: 'soon' },
      { light: 'green', label: 'Sending', summary: 'Last sent 1m ago. No events refused.' },
    ],
  ])('%s', (_name, up, daemon, expected) => {
    expect(deliveryLight(up, daemon, now)).toEqual(expected);
  });

  it("names another account's hold on the port rather than a stopped collector", () => {
    expect(deliveryLight(false, null, now, true)).toEqual({
      light: 'red',
      label: 'Collector down',
      summary: "Another account on this machine holds the collector's port, so Pellix sends it nothing.",
    });
  });
});

describe('statusLine', () => {
  it.each([
    ['before the first report', null, { dotClass: 'dot', text: 'not set up', version: null }],
    ['not set up', notSetUpReport(), { dotClass: 'dot', text: 'not set up', version: 'v2.1.5' }],
    [
      'enrolled, sending',
      enrolledReport({}, { last_ingest_at: ago(MIN) }),
      { dotClass: 'dot light-green', text: 'collector running · sending', version: 'v2.1.5' },
    ],
    [
      'enrolled, recent refusals',
      enrolledReport({}, { last_ingest_at: ago(MIN), last_refused_at: ago(10 * MIN) }),
      { dotClass: 'dot light-yellow', text: 'collector running · recent refusals', version: 'v2.1.5' },
    ],
    [
      'enrolled, collector down',
      enrolledReport({}, null),
      { dotClass: 'dot light-red', text: 'enrolled · collector not answering', version: 'v2.1.5' },
    ],
    [
      "enrolled, the collector's port another account's",
      enrolledReport({ daemon_port_other_user: true }, null),
      { dotClass: 'dot light-red', text: "enrolled · collector's port held by another account", version: 'v2.1.5' },
    ],
    [
      'a host that is not active, collector up',
      enrolledReport({ host: { agent_key: 'k', host_status: 'suspended', harnesses: [] } }, {}),
      { dotClass: 'dot half', text: 'collector running · suspended', version: 'v2.1.5' },
    ],
    [
      'a revoked host is no active host',
      enrolledReport({ host: { agent_key: 'k', host_status: 'active', revoked_at: '2025-03-01T00:00:00Z' } }, {}),
      { dotClass: 'dot', text: 'not set up', version: 'v2.1.5' },
    ],
  ])('%s', (_name, report, expected) => {
    expect(statusLine(report, now)).toEqual(expected);
  });
});
