// Small formatting helpers shared by every screen.

/** The plural ending "s", left out when the count is 1. */
export function plural(count: number): string {
  return count === 1 ? '' : 's';
}

/** A tool's exit code as the texts show it: "?" when the tool ended without one. */
export function exitCode(code: number | null | undefined): string {
  return typeof code === 'number' ? String(code) : '?';
}

/** Parses a timestamp text; null when it is missing, empty or does not parse. */
export function parseTime(timestamp: unknown): number | null {
  if (typeof timestamp !== 'string' || timestamp === '') return null;
  const time = Date.parse(timestamp);
  return Number.isNaN(time) ? null : time;
}

/**
 * How long ago a timestamp was: "never" when it is missing or empty (or not a text at all), the
 * text itself when it does not parse, else "{n}s ago", "{n}m ago", "{n}h ago" or "{n}d ago".
 */
export function relativeTime(timestamp: unknown, now: number | Date): string {
  if (typeof timestamp !== 'string' || timestamp === '') return 'never';
  const time = Date.parse(timestamp);
  if (Number.isNaN(time)) return timestamp;
  const nowMs = typeof now === 'number' ? now : now.getTime();
  const seconds = Math.max(0, Math.floor((nowMs - time) / 1000));
  if (seconds < 60) return `${seconds}s ago`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  return `${Math.floor(seconds / 86400)}d ago`;
}

/** Keeps only the last `limit` characters of a text. */
export function keepTail(text: string, limit: number): string {
  return text.length > limit ? text.slice(text.length - limit) : text;
}

/** The command named in exit notices: "pellix" and the arguments before the first option. */
export function commandName(args: readonly string[]): string {
  const words = ['pellix'];
  for (const arg of args) {
    if (arg.startsWith('-')) break;
    words.push(arg);
  }
  return words.join(' ');
}
