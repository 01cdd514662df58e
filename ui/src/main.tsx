import { render } from 'preact';
import { App } from './app';
import { Bridge } from './bridge';
import { FIRST_SCREEN_FONTS, fontsSettled } from './fonts';
import { Page } from './page';
import './styles/theme.css';

/** How long the first draw waits for the first reading of the machine and the first screen's fonts;
 * then "Reading this machine…" shows (in the fallback font if the fonts are not in yet). */
const FIRST_READING_WAIT_MS = 250;

const root = document.getElementById('root');
if (!root) throw new Error('#root missing');

const transport = window.__PELLIX_TRANSPORT__;
if (!transport) throw new Error('the program did not provide its bridge to this page');

// The machine is read and the first screen's fonts are loaded before anything is drawn: both
// usually come within milliseconds, and the first frame then shows the machine in its own fonts,
// instead of a reading screen replaced at once, or text in a fallback font swapped a moment later.
const bridge = new Bridge(transport);
const page = new Page(bridge);
page.start();
const waited = new Promise((resolve) => setTimeout(resolve, FIRST_READING_WAIT_MS));
const firstScreen = Promise.all([page.firstReading, fontsSettled(document.fonts, FIRST_SCREEN_FONTS)]);
void Promise.race([firstScreen, waited]).then(() => {
  // for start-up measurements: the first draw, with the machine's state unless the wait ran out
  performance.mark('first-draw');
  render(<App bridge={bridge} page={page} />, root);
});
