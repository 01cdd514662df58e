// Shown when the build has no page of its own: asks the program for its state report.
(async () => {
  const status = document.getElementById('status');
  try {
    const state = await window.__PELLIX_TRANSPORT__.invoke('desktop_state', {});
    status.textContent = 'desktop_state answered';
    document.getElementById('state').textContent = JSON.stringify(state, null, 2);
    document.title = 'Pellix · ready';
  } catch (error) {
    status.textContent = 'desktop_state failed: ' + error;
    document.title = 'Pellix · error';
  }
})();
