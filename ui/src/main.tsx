import { render } from 'preact';
import { App } from './app';
import { Bridge } from './bridge';
import './styles/theme.css';

const root = document.getElementById('root');
if (!root) throw new Error('#root missing');

const transport = window.__PELLIX_TRANSPORT__;
if (!transport) throw new Error('the program did not provide its bridge to this page');

render(<App bridge={new Bridge(transport)} />, root);
