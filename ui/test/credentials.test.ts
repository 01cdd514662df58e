import { describe, expect, it } from 'vitest';
import { credentialFact, subscriptionLogin } from '../src/credentials';
import type { ModelBaseUrl, ModelCredential, StatusReport } from '../src/reports';

const status = (base?: Partial<ModelBaseUrl>, credential?: Partial<ModelCredential>, id = 'codex'): StatusReport => ({
  enrolled: true,
  modelBaseUrls: base ? [{ harness: id, ours: false, shadowed: false, ...base }] : [],
  modelCredentials: credential ? [{ harness: id, brokered: false, ...credential }] : [],
});
const ROUTED = { ours: true };

describe('credentialFact', () => {
  it.each<[string, StatusReport | null, string | null]>([
    ['brokered and routed', status(ROUTED, { brokered: true }), 'credential brokered by the gateway'],
    [
      'own ChatGPT login',
      status(ROUTED, { reason: 'subscription_login' }),
      'own ChatGPT login crosses the proxy (use your subscription to broker it)',
    ],
    ['settings file is a symlink', status(ROUTED, { reason: 'symlink' }), 'own credential crosses the proxy (settings file is a symlink)'],
    ['no settings file yet', status(ROUTED, { reason: 'no_file' }), 'own credential crosses the proxy (no settings file yet)'],
    ['another reason', status(ROUTED, { reason: 'env_var' }), 'own credential crosses the proxy'],
    ['a reason named like an object member', status(ROUTED, { reason: 'constructor' }), 'own credential crosses the proxy'],
    ['no reason', status(ROUTED, {}), 'own credential crosses the proxy'],
    [
      'brokered, base URL not ours',
      status({ ours: false }, { brokered: true }),
      'credential brokered, but model calls are not routed to the gateway, so they fail',
    ],
    [
      'brokered, base URL shadowed',
      status({ ours: true, shadowed: true }, { brokered: true }),
      'credential brokered, but model calls are not routed to the gateway, so they fail',
    ],
    ['brokered without a base-URL entry', status(undefined, { brokered: true }), null],
    ['own credential, not routed', status({ ours: false }, { reason: 'symlink' }), null],
    ['routed without a credential entry', status(ROUTED), null],
    ['entries of another agent', status(ROUTED, { brokered: true }, 'claude-code'), null],
    ['no status report', null, null],
  ])('%s', (_name, given, expected) => {
    expect(credentialFact('codex', given)).toBe(expected);
  });
});

describe('subscriptionLogin', () => {
  it.each<[string, string, StatusReport | null, boolean]>([
    ['codex routed with its own credential', 'codex', status(ROUTED, { reason: 'subscription_login' }), true],
    ['claude-code routed with its own credential', 'claude-code', status(ROUTED, {}, 'claude-code'), true],
    ['already brokered', 'codex', status(ROUTED, { brokered: true }), false],
    ['not routed', 'codex', status({ ours: false }, {}), false],
    ['routed but shadowed', 'codex', status({ ours: true, shadowed: true }, {}), false],
    ['no credential entry', 'codex', status(ROUTED), false],
    ['an agent without subscriptions', 'cursor', status(ROUTED, {}, 'cursor'), false],
    ['no status report', 'codex', null, false],
  ])('%s', (_name, id, given, expected) => {
    expect(subscriptionLogin(id, given)).toBe(expected);
  });
});
