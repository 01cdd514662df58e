import { render } from 'preact';
import { App } from './app';
import { Bridge } from './bridge';
import { Page } from './page';
import './styles/theme.css';

/** How long the first draw waits for the first reading of the machine; then "Reading this machine…" shows. */
const FIRST_READING_WAIT_MS = 250;

const root = document.getElementById('root');
if (!root) throw new Error('#root missing');

const transport = window.__PELLIX_TRANSPORT__;
if (!transport) throw new Error('the program did not provide its bridge to this page');

// The machine is read before anything is drawn: its answer usually comes within milliseconds,
// and the first frame then shows the machine instead of a reading screen that it replaces at once.
const bridge = new Bridge(transport);
const page = new Page(bridge);
page.start();
const waited = new Promise((resolve) => setTimeout(resolve, FIRST_READING_WAIT_MS));
void Promise.race([page.firstReading, waited]).then(() => {
  // for start-up measurements: the first draw, with the machine's state unless the wait ran out
  performance.mark('first-draw');
  render(<App bridge={bridge} page={page} />, root);
});
