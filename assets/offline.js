// The offline page's Retry button: asks the shell to check the service again. When the service
// answers, the shell itself loads the app, so only a negative answer changes the page.
'use strict';
(() => {
  const status = document.getElementById('status');
  document.getElementById('retry').addEventListener('click', () => {
    status.textContent = 'Connecting\u2026';
    let answer;
    try {
      answer = window.__kestrinInvoke('retry_connection', {});
    } catch (error) {
      return;
    }
    answer.then(
      (reachable) => {
        if (reachable === false) {
          status.textContent = 'Kestrin is still unavailable. Try again shortly.';
        }
      },
      () => {});
  });
})();
