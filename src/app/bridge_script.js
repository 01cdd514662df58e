// Injected at document start into the page's top frame: the page's only door to the program.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.pellix;
  // The program answers only messages that carry this key; no other frame is given it.
  const key = '__PELLIX_BRIDGE_KEY__';
  const channels = new Map();
  let nextChannel = 1;

  // The program answers with the JSON text of {ok, value} or {ok, error}; parsing it here keeps
  // the members of every answer in the order the program wrote them.
  const call = async (message) => {
    const text = await handler.postMessage(JSON.stringify({ ...message, bridge: key }));
    let reply = null;
    try {
      reply = typeof text === 'string' ? JSON.parse(text) : null;
    } catch {
      reply = null;
    }
    if (reply && reply.ok) return reply.value;
    throw reply ? reply.error : 'the program did not answer';
  };

  const transport = Object.freeze({
    invoke: (command, args) => call({ kind: 'invoke', command, args: args ?? {} }),
    openChannel(onMessage) {
      const token = 'channel-' + nextChannel++;
      channels.set(token, onMessage);
      return token;
    },
    closeChannel(token) {
      channels.delete(token);
    },
    shell: async (operation, argument) => {
      await call({ kind: 'shell', operation, argument: argument ?? '' });
    },
    updater: (operation, args) => call({ kind: 'updater', operation, args: args ?? {} }),
  });

  Object.defineProperty(window, '__PELLIX_TRANSPORT__', { value: transport });
  // The program delivers a run's events here, in batches, in order.
  Object.defineProperty(window, '__PELLIX_DELIVER__', {
    // `batch`: the channel's next messages, as the text of one JSON array
    value(token, batch) {
      const onMessage = channels.get(token);
      if (!onMessage) return;
      for (const message of JSON.parse(batch)) {
        try {
          onMessage(message);
        } catch (error) {
          console.error(error);
        }
      }
    },
  });
})();
