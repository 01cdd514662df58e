// A stand-in program for looking at the built page in a browser: injected before the page's
// scripts (never part of the build), it answers the commands with canned machine reports.
// window.__PELLIX_FAKE_SCENARIO__ picks one: "not-set-up" (default), "enrolled", "trouble",
// "reading" (the first report never comes).
(() => {
  const scenario = window.__PELLIX_FAKE_SCENARIO__ || 'not-set-up';
  const minutesAgo = (m) => new Date(Date.now() - m * 60_000).toISOString();

  const base = {
    platform: 'linux',
    arch: 'x86_64',
    app_version: '2.1.5',
    config: {
      path: '/home/ada/.config/pellix/config.json',
      logged_in: false,
      org_slug: null,
      workspace_slug: null,
      api_url: 'https://api.pellix.dev',
      app_url: 'https://app.pellix.dev',
    },
    host: null,
    host_error: null,
    host_path: '/home/ada/.kesto/agents',
    daemon: null,
    log_path: '/home/ada/.kesto/kestod.log',
    log_present: false,
    sidecar_dir: '/opt/pellix',
    sidecar_transient: false,
    bin_dir: null,
    pellix_on_path: null,
    kesto_on_path: null,
    cli_install_dir: '/home/ada/.local/bin',
    cli_links_present: false,
    cli_install: {
      state: 'pending',
      dir: '/home/ada/.local/bin',
      files: [],
      skipped: [],
      profile: null,
      path_updated: false,
      note: 'Checking whether the CLIs are on PATH…',
    },
  };

  const enrolled = {
    ...base,
    config: { ...base.config, logged_in: true, org_slug: 'acme', workspace_slug: 'core' },
    host: {
      agent_key: 'ada-laptop-7f3c',
      org_slug: 'acme',
      workspace_slug: 'core',
      host_status: 'active',
      harnesses: ['claude-code', 'codex'],
      managed: false,
      port: 7420,
      bundle: { expires_at: null, mode: 'observe', version: 12 },
      bundle_fetched_at: minutesAgo(3),
    },
    host_path: '/home/ada/.kesto/agents/ada-laptop-7f3c/host.json',
    daemon: { uptime_s: 5120, spool_depth: 0, last_ingest_at: minutesAgo(1) },
    log_present: true,
    pellix_on_path: '/home/ada/.local/bin/pellix',
    kesto_on_path: '/home/ada/.local/bin/kesto',
    cli_links_present: true,
  };

  const trouble = {
    ...enrolled,
    daemon: { uptime_s: 80, spool_depth: 2, last_ingest_at: minutesAgo(4), last_refused_at: minutesAgo(20) },
  };

  const reports = { 'not-set-up': base, enrolled, trouble };
  const statusDocument = JSON.stringify({
    enrolled: true,
    hooks: { complete: true, present: ['PreToolUse', 'PostToolUse'], missing: [] },
    service: { kind: 'systemd', installed: true, running: true },
    gateway: { listening: true, port: 8787 },
    tiers: { 'claude-code': 'harness' },
  });

  const channels = new Map();
  let channelCount = 0;
  let runCount = 4000;
  const later = (fn) => setTimeout(fn, 30);

  function runSidecar(args) {
    const id = ++runCount;
    const send = (event, data) => channels.get(args.onEvent)?.({ event, data });
    const words = args.args.join(' ');
    later(() => {
      if (words === 'agent status --json') {
        if (scenario === 'trouble') {
          send('stderr', 'the collector service is not installed for this user');
          send('terminated', { code: 1 });
        } else {
          send('stdout', statusDocument);
          send('terminated', { code: 0 });
        }
        return;
      }
      send('stdout', `pellix ${words}`);
      send('terminated', { code: 0 });
    });
    return id;
  }

  function invoke(command, args) {
    switch (command) {
      case 'desktop_state':
        return scenario === 'reading' ? new Promise(() => {}) : Promise.resolve(structuredClone(reports[scenario] || base));
      case 'update_policy':
      case 'set_auto_update':
        return Promise.resolve({
          auto_update: command === 'set_auto_update' ? args.enabled : true,
          blocker: 'Automatic installs are macOS-only for now. Pellix asks before each update.',
          silent: false,
        });
      case 'set_busy':
      case 'kill_sidecar':
        return Promise.resolve(null);
      case 'run_sidecar':
        return Promise.resolve(runSidecar(args));
      case 'log_tail':
        return Promise.resolve('collector started\n');
      default:
        return Promise.reject(`${command} is not answered by the stand-in program`);
    }
  }

  window.__PELLIX_TRANSPORT__ = {
    invoke,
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
