// A small client of the W3C WebDriver protocol, enough to drive the real window through
// WebKitWebDriver: find elements, read them, click and run scripts. Waiting
// is polling on what the page shows.

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export interface Element {
  [ELEMENT]: string;
}

export class WebDriverError extends Error {}

async function call(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const answer = await fetch(`${base}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json; charset=utf-8' },
    // a command the driver never answers fails instead of holding the flow and its teardown
    signal: AbortSignal.timeout(60_000),
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  const reply = (await answer.json()) as { value: unknown };
  const value = reply.value as { error?: string; message?: string } | null;
  if (!answer.ok) throw new WebDriverError(`${method} ${path}: ${value?.error ?? answer.status} ${value?.message ?? ''}`.trim());
  return reply.value;
}

export class Session {
  private constructor(
    private readonly base: string,
    readonly id: string,
  ) {}

  /** Starts a session on the driver at `driverUrl`; the driver launches `binary` with `args`. */
  static async start(driverUrl: string, binary: string, args: string[]): Promise<Session> {
    const value = (await call(driverUrl, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    })) as { sessionId: string };
    return new Session(driverUrl, value.sessionId);
  }

  private call(method: string, path: string, body?: unknown): Promise<unknown> {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  /** Ends the session; the driver closes the window. */
  async end(): Promise<void> {
    await call(this.base, 'DELETE', `/session/${this.id}`);
  }

  /** Reloads the page, as the browser's Reload does. */
  async refresh(): Promise<void> {
    await this.call('POST', '/refresh', {});
  }

  async url(): Promise<string> {
    return (await this.call('GET', '/url')) as string;
  }

  async all(css: string): Promise<Element[]> {
    return (await this.call('POST', '/elements', { using: 'css selector', value: css })) as Element[];
  }

  /** The buttons whose whole text is `name`. */
  async buttons(name: string): Promise<Element[]> {
    const literal = name.includes("'") ? `"${name}"` : `'${name}'`;
    return (await this.call('POST', '/elements', { using: 'xpath', value: `//button[normalize-space()=${literal}]` })) as Element[];
  }

  async text(element: Element): Promise<string> {
    return (await this.call('GET', `/element/${element[ELEMENT]}/text`)) as string;
  }

  async selected(element: Element): Promise<boolean> {
    return (await this.call('GET', `/element/${element[ELEMENT]}/selected`)) as boolean;
  }

  async enabled(element: Element): Promise<boolean> {
    return (await this.call('GET', `/element/${element[ELEMENT]}/enabled`)) as boolean;
  }

  async click(element: Element): Promise<void> {
    await this.call('POST', `/element/${element[ELEMENT]}/click`, {});
  }

  async execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return (await this.call('POST', '/execute/sync', { script, args })) as T;
  }

  /** Runs `script`, whose last argument is the callback that answers. */
  async executeAsync<T>(script: string, args: unknown[] = []): Promise<T> {
    return (await this.call('POST', '/execute/async', { script, args })) as T;
  }

  /** Asks for the window's size in pixels, as a user dragging its corner would. */
  async setWindowSize(width: number, height: number): Promise<void> {
    await this.call('POST', '/window/rect', { width, height });
  }

  async setScriptTimeout(ms: number): Promise<void> {
    await this.call('POST', '/timeouts', { script: ms });
  }
}

/**
 * Polls `probe` until it answers something other than undefined, for at most `ms`; a probe that
 * throws counts as not yet. The failure names `what` and the last thing seen.
 */
export async function waitFor<T>(what: string, probe: () => Promise<T | undefined>, ms = 20_000): Promise<T> {
  let last: unknown = 'nothing';
  for (const deadline = Date.now() + ms; Date.now() < deadline; ) {
    try {
      const found = await probe();
      if (found !== undefined) return found;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`waited ${ms} ms for ${what}; last: ${String(last)}`);
}
