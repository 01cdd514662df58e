// Served by pellix-web in front of the page's own scripts: the window's transport over HTTP, so
// a browser can drive the real program. Commands, shell and updater operations are one POST
// each; the messages of every open channel come from one long poll that asks for this page's
// messages after the last sequence number it has seen, so none is lost or delivered twice, and
// the program can forget what the page has.
(() => {
  'use strict';
  const tag = document.querySelector('meta[name="pellix-web-token"]');
  const token = tag ? tag.content : '';
  const channels = new Map();
  // Channel tokens name this page, so a reloaded page never takes an earlier page's messages.
  const page =
    'web-' +
    Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) =>
      b.toString(16).padStart(2, '0'),
    ).join('');
  let nextChannel = 1;
  let after = 0;
  let polling = false;

  const post = async (path, body) => {
    const response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Pellix-Token': token },
      body: JSON.stringify(body),
      credentials: 'same-origin',
      cache: 'no-store',
    });
    if (!response.headers.get('Content-Type')?.startsWith('application/json')) return null;
    return response.json();
  };

  const call = async (path, body) => {
    let reply = null;
    try {
      reply = await post(path, body);
    } catch {
      reply = null;
    }
    if (reply && reply.ok) return reply.value;
    throw reply && typeof reply.error === 'string' ? reply.error : 'the program did not answer';
  };

  const deliver = (channel, messages) => {
    const onMessage = channels.get(channel);
    if (!onMessage) return;
    for (const message of messages) {
      try {
        onMessage(message);
      } catch (error) {
        console.error(error);
      }
    }
  };

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Runs while any channel is open; each answer's messages go to their channels in order, the
  // consecutive messages of one channel as one batch.
  const poll = async () => {
    if (polling) return;
    polling = true;
    try {
      while (channels.size > 0) {
        let events;
        try {
          const reply = await post('/api/events', { page, after });
          if (!reply || !Array.isArray(reply.events)) throw new Error('no events');
          events = reply.events.filter((event) => event.seq > after);
          // Too many pages wait at once: this one asks again in a while.
          if (reply.busy === true && events.length === 0) await pause(1000);
        } catch {
          await pause(500);
          continue;
        }
        let start = 0;
        while (start < events.length) {
          let end = start + 1;
          while (end < events.length && events[end].channel === events[start].channel) end++;
          after = events[end - 1].seq;
          deliver(
            events[start].channel,
            events.slice(start, end).map((event) => event.message),
          );
          start = end;
        }
      }
    } finally {
      polling = false;
    }
  };

  const transport = Object.freeze({
    invoke: (command, args) => call('/api/invoke', { command, args: args ?? {} }),
    openChannel(onMessage) {
      const channel = page + '-' + nextChannel++;
      channels.set(channel, onMessage);
      poll();
      return channel;
    },
    closeChannel(channel) {
      if (!channels.delete(channel)) return;
      post('/api/close_channel', { channel }).catch(() => {});
    },
    shell: async (operation, argument) => {
      await call('/api/shell', { operation, argument: argument ?? '' });
    },
    updater: (operation, args) => call('/api/updater', { operation, args: args ?? {} }),
  });

  Object.defineProperty(window, '__PELLIX_TRANSPORT__', { value: transport });
  // As in the window: a channel's messages can also be handed in here, in order, each batch as
  // the text of one JSON array.
  Object.defineProperty(window, '__PELLIX_DELIVER__', { value: (channel, batch) => deliver(channel, JSON.parse(batch)) });
})();
