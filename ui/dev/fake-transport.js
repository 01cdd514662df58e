// A stand-in program for looking at the built page in a browser: injected before the page's
// scripts (never part of the build), it keeps a small pretend machine and answers the commands
// and tool runs from it, so the page can be driven through every screen.
// window.__PELLIX_FAKE_SCENARIO__ picks the machine at start:
//   "not-set-up" (default): nothing set up, not signed in (the wizard's first step)
//   "signed-in":  signed in, nothing enrolled (the wizard's second step)
//   "enrolled":   enrolled, collector healthy, agents delivering
//   "degraded":   enrolled, the service refusing events and a hook missing
//   "down":       enrolled, the collector not answering
//   "port-taken": enrolled, another account holding the collector's port
//   "settings-damaged": enrolled, desktop.json damaged
//   "trouble":    enrolled, the status report failing
//   "unreadable": the enrolment record cannot be read
//   "unenrolled": enrolled at the first reading, unenrolled elsewhere right after
//   "reading":    the first report never comes
// window.__PELLIX_FAKE_UPDATE__, a version such as "2.2.0", makes the updater offer it on every
// check (without it the updater finds nothing); window.__PELLIX_FAKE_UPDATE_SILENT__ = true makes
// the update policy allow installing it in the background; window.__PELLIX_FAKE_UPDATE_ERROR__, a
// message, makes every check fail with it. window.__PELLIX_FAKE_LONG_NAMES__ = true gives the
// machine a deep home folder (with the tools not linked yet) and the service long organization
// and workspace names.
(() => {
  const scenario = window.__PELLIX_FAKE_SCENARIO__ || 'not-set-up';
  const long = window.__PELLIX_FAKE_LONG_NAMES__ === true;
  const home = long ? '/home/ada.lovelace-byron/Development/analytical-engine/difference-engine-notes' : '/home/ada';
  const minutesAgo = (m) => new Date(Date.now() - m * 60_000).toISOString();

  const world = {
    signedIn: scenario !== 'not-set-up' && scenario !== 'reading',
    org: 'acme',
    workspace: 'core',
    harnesses: ['not-set-up', 'signed-in', 'reading'].includes(scenario) ? null : ['claude-code', 'codex', 'claude-desktop'],
    collector: scenario !== 'down' && scenario !== 'port-taken',
    // with long names the tools are not linked yet, so the panel offers "Link into {path}"
    linked: !long && scenario !== 'not-set-up' && scenario !== 'signed-in',
    readings: 0,
  };

  function daemon() {
    if (!world.collector || world.harnesses === null) return null;
    const seen = { 'claude-code': 2, codex: 9 };
    const agents = world.harnesses
      .filter((id) => id in seen)
      .map((id) => ({ runtime: id, key: id, label: id, last_seen_at: minutesAgo(seen[id]) }));
    if (scenario === 'degraded') {
      return {
        uptime_s: 86,
        spool_depth: 3,
        last_ingest_at: minutesAgo(4),
        last_refused_at: minutesAgo(20),
        last_error: 'POST https://api.pellix.dev/v1/events answered 503: <html>upstream connect error</html>',
        refused: { total: 2, retryable: 2, next_retry_at: new Date(Date.now() + 7 * 60_000).toISOString() },
        agents: [...agents, { runtime: 'aider', key: 'aider', label: 'Aider', last_seen_at: minutesAgo(45) }],
        connected: [],
      };
    }
    return {
      uptime_s: 5120,
      spool_depth: 0,
      last_ingest_at: minutesAgo(1),
      agents,
      connected: [{ client: 'claude-ai', calls: 14, refused: 1, last_seen_at: minutesAgo(30) }],
    };
  }

  function report() {
    const hostKey = 'ada-laptop-7f3c';
    const host =
      world.harnesses === null
        ? null
        : {
            agent_key: hostKey,
            org_slug: world.org,
            workspace_slug: world.workspace,
            host_status: 'active',
            harnesses: world.harnesses,
            managed: false,
            port: 7420,
            bundle: { expires_at: null, mode: scenario === 'degraded' ? 'enforce' : 'observe', version: 12 },
            bundle_fetched_at: minutesAgo(3),
            claude_version: '2.0.14',
            codex_version: '0.46.0',
            hook_command: '/opt/Pellix/bin/pellix agent hook',
            wrapper_version: '2.1.5',
          };
    return {
      platform: 'linux',
      arch: 'x86_64',
      app_version: '2.1.5',
      config: {
        path: `${home}/.config/pellix/config.json`,
        logged_in: world.signedIn,
        org_slug: world.signedIn ? world.org : null,
        workspace_slug: world.signedIn ? world.workspace : null,
        api_url: 'https://api.pellix.dev',
        app_url: 'https://app.pellix.dev',
      },
      host,
      host_error: scenario === 'unreadable' ? 'expected a JSON object, found end of input at line 1' : null,
      host_path: scenario === 'unreadable' ? `${home}/.kesto/agents/ada-laptop-7f3c/host.json` : `${home}/.kesto/agents`,
      daemon: daemon(),
      log_path: `${home}/.kesto/kestod.log`,
      log_present: host !== null,
      sidecar_dir: '/opt/Pellix/bin',
      sidecar_transient: false,
      bin_dir: '/opt/Pellix/bin',
      pellix_on_path: world.linked ? `${home}/.local/bin/pellix` : null,
      kesto_on_path: world.linked ? `${home}/.local/bin/kesto` : null,
      cli_install_dir: `${home}/.local/bin`,
      cli_links_present: world.linked,
      cli_install: world.linked
        ? { state: 'already', dir: `${home}/.local/bin`, files: [], skipped: [], profile: null, note: '' }
        : { state: 'pending', dir: `${home}/.local/bin`, files: [], skipped: [], profile: null, note: '' },
      daemon_port_other_user: scenario === 'port-taken',
      settings_error:
        scenario === 'settings-damaged'
          ? `${home}/.config/pellix/desktop.json is damaged (it is not JSON: syntax error while parsing object - unexpected end of input; expected '}' at line 4, column 1), so Pellix will not change it: fix it or move it away, then try again`
          : null,
    };
  }

  function statusDocument() {
    const ids = world.harnesses ?? [];
    return JSON.stringify({
      enrolled: ids.length > 0,
      hooks: { complete: true, present: ['PreToolUse', 'PostToolUse', 'Stop'], missing: [] },
      codexHooks:
        scenario === 'degraded'
          ? { complete: false, present: ['PreToolUse'], missing: ['PostToolUse'] }
          : { complete: true, present: ['PreToolUse', 'PostToolUse'], missing: [] },
      claudeDesktop: { present: true, foreignEnrollment: false, otherServerNames: ['filesystem'] },
      service: { kind: 'systemd', installed: true, running: world.collector },
      gateway: { listening: world.collector, port: 8787 },
      modelBaseUrls: [{ harness: 'codex', ours: true }],
      modelCredentials: [{ harness: 'codex', brokered: false, reason: 'subscription_login' }],
      tiers: Object.fromEntries(ids.map((id) => [id, id === 'claude-desktop' ? 'gateway' : 'harness'])),
    });
  }

  const detection = JSON.stringify({
    enrolled: false,
    harnesses: [
      { harness: 'claude-code', label: 'Claude Code', installed: true, enrolled: false, version: '2.0.14', path: `${home}/.local/bin/claude`, foundVia: 'cli' },
      { harness: 'codex', label: 'Codex', installed: true, enrolled: false, version: '0.46.0', path: '/usr/local/bin/codex', foundVia: 'cli' },
      { harness: 'cursor', label: 'Cursor', installed: false, enrolled: false, coverableWhenAbsent: 'hooks go into ~/.cursor/hooks.json' },
      { harness: 'stella', label: 'stella', installed: false, enrolled: false },
      { harness: 'claude-desktop', label: 'Claude Desktop', installed: true, enrolled: false, foundVia: 'app' },
    ],
  });

  const channels = new Map();
  let channelCount = 0;
  let runCount = 4000;

  function option(words, name) {
    const at = words.indexOf(name);
    return at >= 0 ? words[at + 1] : undefined;
  }

  // Each run: lines to print, the exit code, and what it changes on the pretend machine.
  function play(words) {
    const line = words.join(' ');
    if (line === 'agent status --json') {
      if (scenario === 'trouble') return { err: ['the collector service is not installed for this user'], code: 1 };
      return { out: [statusDocument()], code: 0 };
    }
    if (line === 'agent detect --json') return { out: [detection], code: 0, after: 700 };
    if (words[0] === 'login') {
      return {
        out: ['Opening https://app.pellix.dev/cli-login in your browser…', 'Waiting for the browser to finish…'],
        code: 0,
        after: 4000,
        midway: () => (world.signedIn = true),
      };
    }
    if (line === 'logout') return { out: ['Signed out.'], code: 0, change: () => (world.signedIn = false) };
    if (words[0] === 'agent' && words[1] === 'enroll') {
      const ids = (option(words, '--harness') ?? 'claude-code,codex').split(',');
      return {
        out: ['Registering this machine…', ...ids.map((id) => `Wrote hooks for ${id}`), 'Collector started on 127.0.0.1:7420'],
        code: 0,
        after: 900,
        change: () => {
          world.harnesses = ids;
          world.org = option(words, '--org') ?? world.org;
          world.workspace = option(words, '--workspace') ?? world.workspace;
        },
      };
    }
    if (words[0] === 'agent' && words[1] === 'verify') {
      return { out: ['Sending "reply OK"…', JSON.stringify({ ok: true, detail: 'recorded and sealed', seq: 4, sessionId: 's-1' })], code: 0, after: 800 };
    }
    if (words[0] === 'agent' && words[1] === 'reassign') {
      return {
        out: ['Reassigned.'],
        code: 0,
        change: () => {
          world.harnesses = (option(words, '--harness') ?? world.harnesses.join(',')).split(',');
          world.org = option(words, '--org') ?? world.org;
          world.workspace = option(words, '--workspace') ?? world.workspace;
        },
      };
    }
    if (words[0] === 'agent' && words[1] === 'unenroll') {
      return { out: ['Removed hooks.', 'Stopped the collector.'], code: 0, change: () => (world.harnesses = null) };
    }
    return { out: [`pellix ${line}`], code: 0 };
  }

  function runSidecar(args) {
    const id = ++runCount;
    const send = (event, data) => channels.get(args.onEvent)?.({ event, data });
    const run = play(args.args);
    setTimeout(() => {
      for (const text of run.out ?? []) send('stdout', text);
      for (const text of run.err ?? []) send('stderr', text);
    }, 30);
    if (run.midway) setTimeout(run.midway, (run.after ?? 30) * 0.6);
    setTimeout(() => {
      run.change?.();
      send('terminated', { code: run.code });
    }, run.after ?? 60);
    return id;
  }

  const organizations = [
    { id: 'o1', slug: 'acme', name: long ? 'Acme Analytical Engines and Difference Machines Incorporated' : 'Acme' },
    { id: 'o2', slug: 'globex', name: 'Globex' },
  ];
  const workspaces = {
    acme: [
      { slug: 'core', name: long ? 'Core platform engineering and developer productivity' : 'Core' },
      { slug: 'research', name: 'Research' },
    ],
    globex: [{ slug: 'ops', name: 'Operations' }],
  };

  function apiPost(args) {
    if (args.path === '/v1/user/organizations') return { organizations };
    if (args.path === '/v1/user/workspaces') return { workspaces: workspaces[args.body?.orgSlug] ?? [] };
    throw `api_post: ${args.path} is not answered by the stand-in program`;
  }

  function desktopState() {
    if (scenario === 'reading') return new Promise(() => {});
    world.readings++;
    if (scenario === 'unenrolled' && world.readings > 1) world.harnesses = null;
    return Promise.resolve(report());
  }

  function invoke(command, args) {
    switch (command) {
      case 'desktop_state':
        return desktopState();
      case 'update_policy':
      case 'set_auto_update':
        return Promise.resolve({
          auto_update: command === 'set_auto_update' ? args.enabled : true,
          blocker:
            window.__PELLIX_FAKE_UPDATE_SILENT__ === true
              ? null
              : 'Automatic installs are macOS-only for now. Pellix asks before each update.',
          silent: window.__PELLIX_FAKE_UPDATE_SILENT__ === true && (command !== 'set_auto_update' || args.enabled),
        });
      case 'set_busy':
      case 'kill_sidecar':
        return Promise.resolve(null);
      case 'restart_kesto_service':
        return new Promise((resolve) => setTimeout(() => resolve('restarted'), 300));
      case 'run_sidecar':
        return Promise.resolve(runSidecar(args));
      case 'api_post':
        return new Promise((resolve) => setTimeout(resolve, 60)).then(() => apiPost(args));
      case 'install_cli':
        world.linked = true;
        return Promise.resolve({ state: 'linked', dir: `${home}/.local/bin`, files: ['pellix', 'kesto'], skipped: [], note: '' });
      case 'uninstall_cli':
        world.linked = false;
        return Promise.resolve([`${home}/.local/bin/pellix`, `${home}/.local/bin/kesto`]);
      case 'remove_local_data':
        world.signedIn = false;
        world.linked = false;
        return Promise.resolve({ removed: [`${home}/.kesto`, `${home}/.config/pellix/bin`], left: [], pending_revoke: null });
      case 'log_tail':
        return Promise.resolve('collector started on 127.0.0.1:7420\ndelivered 12 events\n');
      default:
        return Promise.reject(`${command} is not answered by the stand-in program`);
    }
  }

  // The updater: offers window.__PELLIX_FAKE_UPDATE__; a download takes about two seconds, in 8 chunks.
  let updateHandles = 0;
  function updater(operation, args) {
    (window.__PELLIX_FAKE_UPDATER__ ||= []).push({ operation, args });
    const version = window.__PELLIX_FAKE_UPDATE__;
    switch (operation) {
      case 'check':
        return new Promise((resolve) => setTimeout(resolve, 400)).then(() => {
          if (window.__PELLIX_FAKE_UPDATE_ERROR__) throw new Error(window.__PELLIX_FAKE_UPDATE_ERROR__);
          return version
            ? { rid: ++updateHandles, version, currentVersion: '2.1.5', date: '2025-03-01T09:00:00Z', body: 'Faster start-up.' }
            : null;
        });
      case 'download':
      case 'download_and_install':
        return new Promise((resolve) => {
          const send = (event, data) => channels.get(args.onEvent)?.({ event, data });
          const chunk = 2 * 1024 * 1024;
          let sent = 0;
          send('Started', { contentLength: 8 * chunk });
          const timer = setInterval(() => {
            if (sent < 8) {
              sent++;
              send('Progress', { chunkLength: chunk });
              return;
            }
            clearInterval(timer);
            send('Finished', null);
            resolve(null);
          }, 250);
        });
      default:
        return Promise.resolve(null);
    }
  }

  window.__PELLIX_TRANSPORT__ = {
    invoke,
    updater,
    openChannel(onMessage) {
      const token = `fake-${++channelCount}`;
      channels.set(token, onMessage);
      return token;
    },
    closeChannel(token) {
      channels.delete(token);
    },
    shell(operation, argument) {
      (window.__PELLIX_FAKE_SHELL__ ||= []).push({ operation, argument });
      return Promise.resolve();
    },
  };
})();
