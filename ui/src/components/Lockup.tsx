import dark1x from '../assets/lockup-dark-1x.png';
import dark2x from '../assets/lockup-dark-2x.png';
import dark3x from '../assets/lockup-dark-3x.png';
import light1x from '../assets/lockup-light-1x.png';
import light2x from '../assets/lockup-light-2x.png';
import light3x from '../assets/lockup-light-3x.png';

/**
 * The product lockup, the page's top heading on every screen; only the version for the current
 * colour scheme is displayed. Pictures drawn from its drawings (dev/lockup), at the screen's
 * density.
 */
export function Lockup() {
  return (
    <h1 class="lockup">
      <span role="img" aria-label="pellix">
        <img class="mark-dark" src={dark1x} srcset={`${dark1x} 1x, ${dark2x} 2x, ${dark3x} 3x`} width={123} height={34} alt="" />
        <img class="mark-light" src={light1x} srcset={`${light1x} 1x, ${light2x} 2x, ${light3x} 3x`} width={123} height={34} alt="" />
      </span>
    </h1>
  );
}
