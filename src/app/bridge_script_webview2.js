// Injected by the Windows window at document creation: the page's only door to the program, with
// the same functions as the one WebKit's window injects. WebView2 runs it in every frame; only
// the top frame gets a door.
(() => {
  'use strict';
  if (window !== window.top || !window.chrome || !window.chrome.webview) return;
  const webview = window.chrome.webview;
  // The program answers only messages that carry this key; no other frame is given it.
  const key = '__PELLIX_BRIDGE_KEY__';
  const channels = new Map();
  const waiting = new Map();
  let nextChannel = 1;
  let nextCall = 1;

  const post = (message) => webview.postMessage(JSON.stringify({ ...message, bridge: key }));

  // The program posts the JSON text of {reply, answer: {ok, value} | {ok, error}} for a call,
  // and of {channel, batch} for a run's events; parsing the text here keeps the members of
  // every answer in the order the program wrote them.
  webview.addEventListener('message', (event) => {
    let message = null;
    try {
      message = typeof event.data === 'string' ? JSON.parse(event.data) : null;
    } catch {
      message = null;
    }
    if (!message) return;
    if (typeof message.reply === 'number') {
      const settle = waiting.get(message.reply);
      waiting.delete(message.reply);
      if (settle) settle(message.answer);
      return;
    }
    if (typeof message.channel === 'string' && Array.isArray(message.batch)) {
      const onMessage = channels.get(message.channel);
      if (onMessage) {
        for (const item of message.batch) {
          try {
            onMessage(item);
          } catch (error) {
            console.error(error);
          }
        }
      }
      // The program sends the channel's next batch once the page has taken this one.
      post({ delivered: message.channel });
    }
  });

  const call = (message) =>
    new Promise((resolve, reject) => {
      const id = nextCall++;
      waiting.set(id, (reply) => {
        if (reply && reply.ok) resolve(reply.value);
        else reject(reply ? reply.error : 'the program did not answer');
      });
      post({ ...message, id });
    });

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
})();
