// Where an agent's model calls go and who holds its model credential, as the tool's status
// report tells it: one short fact for the agent's row, and whether the agent may move to a
// subscription login brokered by the gateway.

import type { ModelBaseUrl, ModelCredential, StatusReport } from './reports';

/** Agents whose own login can be moved behind the gateway. */
export const SUBSCRIPTION_AGENTS: readonly string[] = ['claude-code', 'codex'];

function baseUrlOf(id: string, status: StatusReport | null): ModelBaseUrl | undefined {
  return status?.modelBaseUrls?.find((entry) => entry.harness === id);
}

function credentialOf(id: string, status: StatusReport | null): ModelCredential | undefined {
  return status?.modelCredentials?.find((entry) => entry.harness === id);
}

/** Routed: the agent's base URL points at the gateway and nothing else overrides it. */
function routed(entry: ModelBaseUrl | undefined): boolean {
  return entry !== undefined && entry.ours && !entry.shadowed;
}

const OWN_CREDENTIAL_REASONS: ReadonlyMap<string, string> = new Map([
  ['subscription_login', 'own ChatGPT login crosses the proxy (use your subscription to broker it)'],
  ['symlink', 'own credential crosses the proxy (settings file is a symlink)'],
  ['no_file', 'own credential crosses the proxy (no settings file yet)'],
]);

/** The credential fact of one agent, or null when there is nothing to say. */
export function credentialFact(id: string, status: StatusReport | null): string | null {
  const baseUrl = baseUrlOf(id, status);
  const credential = credentialOf(id, status);
  if (credential && routed(baseUrl)) {
    if (credential.brokered) return 'credential brokered by the gateway';
    return OWN_CREDENTIAL_REASONS.get(credential.reason ?? '') ?? 'own credential crosses the proxy';
  }
  if (credential?.brokered && baseUrl !== undefined) {
    return 'credential brokered, but model calls are not routed to the gateway, so they fail';
  }
  return null;
}

/** Whether "Use my subscription" is offered: a routed agent whose own credential is not brokered. */
export function subscriptionLogin(id: string, status: StatusReport | null): boolean {
  if (!SUBSCRIPTION_AGENTS.includes(id)) return false;
  const credential = credentialOf(id, status);
  return routed(baseUrlOf(id, status)) && credential !== undefined && !credential.brokered;
}
