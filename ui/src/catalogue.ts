// The agents the page knows, in display order. Every list of agents follows this order.

export type AgentKind = 'harness' | 'gateway';

export interface Agent {
  id: string;
  name: string;
  kind: AgentKind;
}

export const AGENTS: readonly Agent[] = [
  { id: 'claude-code', name: 'Claude Code', kind: 'harness' },
  { id: 'codex', name: 'Codex', kind: 'harness' },
  { id: 'cursor', name: 'Cursor', kind: 'harness' },
  { id: 'stella', name: 'stella', kind: 'harness' },
  { id: 'claude-desktop', name: 'Claude Desktop', kind: 'gateway' },
];

export function findAgent(id: string): Agent | undefined {
  return AGENTS.find((agent) => agent.id === id);
}

export function isKnownAgent(id: string): boolean {
  return findAgent(id) !== undefined;
}

/** An id outside the catalogue is shown as the id itself. */
export function agentName(id: string): string {
  return findAgent(id)?.name ?? id;
}

/** Display names joined by " and ", between every pair. */
export function joinAgentNames(ids: readonly string[]): string {
  return ids.map(agentName).join(' and ');
}

/** The given ids in catalogue order; ids outside the catalogue follow, in their own order. */
export function catalogueSorted(ids: readonly string[]): string[] {
  const rank = (id: string): number => {
    const index = AGENTS.findIndex((agent) => agent.id === id);
    return index === -1 ? AGENTS.length : index;
  };
  return [...ids].sort((a, b) => rank(a) - rank(b));
}

/** The given ids in catalogue order; unknown ids are left out. */
export function inCatalogueOrder(ids: readonly string[]): string[] {
  return AGENTS.filter((agent) => ids.includes(agent.id)).map((agent) => agent.id);
}
