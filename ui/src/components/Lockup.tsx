import lockupDark from '../assets/lockup-dark.svg';
import lockupLight from '../assets/lockup-light.svg';

/**
 * The product lockup, the page's top heading on every screen; only the version for the current
 * colour scheme is displayed.
 */
export function Lockup() {
  return (
    <h1 class="lockup">
      <span role="img" aria-label="pellix">
        <img class="mark-dark" src={lockupDark} width={123} height={34} alt="" />
        <img class="mark-light" src={lockupLight} width={123} height={34} alt="" />
      </span>
    </h1>
  );
}
