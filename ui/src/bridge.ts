// The page's only door to the program: the commands of its table, the event channels of tool
// runs and the shell's operations. The shell injects the transport before the page's scripts run.

export interface PellixTransport {
  // Runs one command of the program's table. Resolves with its JSON answer; rejects with the
  // program's one error sentence (a string).
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Registers a handler for the messages of one event channel; the returned token is what the
  // page sends as `onEvent` to `run_sidecar`. Messages arrive as parsed JSON objects
  // ({event, data}), possibly before `run_sidecar`'s answer.
  openChannel(onMessage: (message: unknown) => void): string;
  closeChannel(token: string): void;
  // Shell operations; reject with an error sentence.
  shell(operation: 'open_url' | 'open_path' | 'reveal' | 'restart', argument?: string): Promise<void>;
  // The shell's updater. `check` answers null or an update with its handle id `rid`; `download`
  // and `download_and_install` send their progress on the channel given as `onEvent`. Rejects
  // with an error sentence.
  updater(operation: UpdaterOperation, args: Record<string, unknown>): Promise<unknown>;
}

export type UpdaterOperation = 'check' | 'download' | 'install' | 'download_and_install' | 'release';

declare global {
  interface Window {
    __PELLIX_TRANSPORT__?: PellixTransport;
  }
}

/** The text of an error value: an error object's message, otherwise the value as a string. */
export function errorMessage(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'object' && value !== null && 'message' in value) {
    const message = (value as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(value);
}

export type SidecarEvent =
  | { event: 'stdout' | 'stderr' | 'error'; data: string }
  | { event: 'terminated'; data: { code: number | null } };

/** Reads one channel message; anything that is not a well-formed run event gives null. */
export function parseSidecarEvent(message: unknown): SidecarEvent | null {
  if (typeof message !== 'object' || message === null) return null;
  const { event, data } = message as { event?: unknown; data?: unknown };
  if (event === 'stdout' || event === 'stderr' || event === 'error') {
    return typeof data === 'string' ? { event, data } : null;
  }
  if (event === 'terminated') {
    const code = typeof data === 'object' && data !== null ? (data as { code?: unknown }).code : undefined;
    return { event, data: { code: typeof code === 'number' ? code : null } };
  }
  return null;
}

export interface UpdatePolicy {
  auto_update: boolean;
  blocker: string | null;
  silent: boolean;
}

export type ServiceRestart = { ok: true; outcome: string } | { ok: false; error: string };

function isPolicy(value: unknown): value is UpdatePolicy {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.auto_update === 'boolean' &&
    (typeof v.blocker === 'string' || v.blocker === null) &&
    typeof v.silent === 'boolean'
  );
}

export class Bridge {
  constructor(private readonly transport: PellixTransport) {}

  /** Invokes a command; a rejection becomes an Error carrying the program's sentence. */
  private async call(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    try {
      return await this.transport.invoke(command, args);
    } catch (error) {
      throw new Error(errorMessage(error));
    }
  }

  desktopState(): Promise<unknown> {
    return this.call('desktop_state');
  }

  apiPost(path: string, body: unknown): Promise<unknown> {
    return this.call('api_post', { path, body });
  }

  installCli(): Promise<unknown> {
    return this.call('install_cli');
  }

  uninstallCli(): Promise<unknown> {
    return this.call('uninstall_cli');
  }

  removeLocalData(): Promise<unknown> {
    return this.call('remove_local_data');
  }

  logTail(): Promise<unknown> {
    return this.call('log_tail', { lines: 120 });
  }

  /** Errors are swallowed: the flag only keeps the window from ending work it cannot see. */
  async setBusy(busy: boolean): Promise<void> {
    try {
      await this.call('set_busy', { busy });
    } catch {
      // nothing to tell the user
    }
  }

  /** Errors are swallowed and read as no policy. */
  async updatePolicy(): Promise<UpdatePolicy | null> {
    try {
      const answer = await this.call('update_policy');
      return isPolicy(answer) ? answer : null;
    } catch {
      return null;
    }
  }

  async setAutoUpdate(enabled: boolean): Promise<UpdatePolicy> {
    const answer = await this.call('set_auto_update', { enabled });
    if (!isPolicy(answer)) throw new Error('set_auto_update answered without an update policy');
    return answer;
  }

  async restartKestoService(): Promise<ServiceRestart> {
    try {
      const outcome = await this.call('restart_kesto_service');
      return { ok: true, outcome: String(outcome) };
    } catch (error) {
      return { ok: false, error: errorMessage(error) };
    }
  }

  async runSidecar(sidecar: string, args: readonly string[], onEvent: string): Promise<number> {
    const id = await this.call('run_sidecar', { sidecar, args: [...args], onEvent });
    if (typeof id !== 'number') throw new Error('run_sidecar answered without a run id');
    return id;
  }

  async killSidecar(id: number): Promise<void> {
    await this.call('kill_sidecar', { id });
  }

  /** Opens an event channel for one run; messages that are not run events are ignored. */
  openChannel(onEvent: (event: SidecarEvent) => void): string {
    return this.transport.openChannel((message) => {
      const event = parseSidecarEvent(message);
      if (event) onEvent(event);
    });
  }

  closeChannel(token: string): void {
    this.transport.closeChannel(token);
  }

  private async shell(operation: 'open_url' | 'open_path' | 'reveal' | 'restart', argument?: string): Promise<void> {
    try {
      await this.transport.shell(operation, argument);
    } catch (error) {
      throw new Error(errorMessage(error));
    }
  }

  openUrl(url: string): Promise<void> {
    return this.shell('open_url', url);
  }

  openPath(path: string): Promise<void> {
    return this.shell('open_path', path);
  }

  reveal(path: string): Promise<void> {
    return this.shell('reveal', path);
  }

  restart(): Promise<void> {
    return this.shell('restart');
  }

  // -------------------------------------------------------------------------------------------
  // The updater

  /** Asks the updater for a newer version; null when there is none. */
  async checkForUpdate(timeoutMs: number): Promise<AvailableUpdate | null> {
    const answer = await this.updater('check', { timeoutMs });
    if (answer === null || answer === undefined) return null;
    const found = typeof answer === 'object' && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
    const { rid, version, currentVersion, date, body } = found;
    if (typeof rid !== 'number') throw new Error('the updater answered a check without an update');
    const handle = new AvailableUpdate((operation, args, onEvent) => this.updater(operation, args, onEvent), rid, {
      version: typeof version === 'string' ? version : '',
      currentVersion: typeof currentVersion === 'string' ? currentVersion : '',
      date: typeof date === 'string' ? date : undefined,
      body: typeof body === 'string' ? body : undefined,
    });
    if (handle.version === '') {
      await handle.close();
      throw new Error('the updater offered an update without a version');
    }
    return handle;
  }

  /**
   * Runs one updater operation; with `onEvent`, on a channel of its own that is closed once the
   * operation has answered. A rejection becomes an Error carrying the updater's sentence.
   */
  private async updater(
    operation: UpdaterOperation,
    args: Record<string, unknown>,
    onEvent?: (event: DownloadEvent) => void,
  ): Promise<unknown> {
    const token =
      onEvent === undefined
        ? null
        : this.transport.openChannel((message) => {
            const event = parseDownloadEvent(message);
            if (event) onEvent(event);
          });
    try {
      return await this.transport.updater(operation, token === null ? args : { ...args, onEvent: token });
    } catch (error) {
      throw new Error(errorMessage(error));
    } finally {
      if (token !== null) this.transport.closeChannel(token);
    }
  }
}

/** A download's progress, as the updater reports it. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: null };

/** Reads one updater channel message; anything that is not a well-formed download event gives null. */
export function parseDownloadEvent(message: unknown): DownloadEvent | null {
  if (typeof message !== 'object' || message === null) return null;
  const { event, data } = message as { event?: unknown; data?: unknown };
  const fields = typeof data === 'object' && data !== null ? (data as Record<string, unknown>) : {};
  switch (event) {
    case 'Started':
      return typeof fields.contentLength === 'number'
        ? { event, data: { contentLength: fields.contentLength } }
        : { event, data: {} };
    case 'Progress':
      return typeof fields.chunkLength === 'number' ? { event, data: { chunkLength: fields.chunkLength } } : null;
    case 'Finished':
      return { event, data: null };
    default:
      return null;
  }
}

type UpdaterCall = (
  operation: UpdaterOperation,
  args: Record<string, unknown>,
  onEvent?: (event: DownloadEvent) => void,
) => Promise<unknown>;

/**
 * An update the updater found: what it offers, and the operations on the program's handle to it.
 * The handle must be released (`close`) once the page no longer needs it.
 */
export class AvailableUpdate {
  readonly version: string;
  readonly currentVersion: string;
  readonly date?: string;
  readonly body?: string;
  private released = false;

  constructor(
    private readonly call: UpdaterCall,
    readonly rid: number,
    info: { version: string; currentVersion: string; date?: string; body?: string },
  ) {
    this.version = info.version;
    this.currentVersion = info.currentVersion;
    this.date = info.date;
    this.body = info.body;
  }

  async download(onEvent: (event: DownloadEvent) => void, timeoutMs: number): Promise<void> {
    await this.call('download', { rid: this.rid, timeoutMs }, onEvent);
  }

  /** Installs what `download` fetched. */
  async install(): Promise<void> {
    await this.call('install', { rid: this.rid });
  }

  async downloadAndInstall(onEvent: (event: DownloadEvent) => void, timeoutMs: number): Promise<void> {
    await this.call('download_and_install', { rid: this.rid, timeoutMs }, onEvent);
  }

  /** Releases the handle, once; a failure to release is of no concern to anyone. */
  async close(): Promise<void> {
    if (this.released) return;
    this.released = true;
    try {
      await this.call('release', { rid: this.rid });
    } catch {
      // the program drops its handles when it ends anyway
    }
  }
}
