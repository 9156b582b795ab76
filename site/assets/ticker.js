// A timer for the game page while its tab is hidden: the browser lets a hidden page's own timers
// fire about once a second at most, too late for a camp whose steps last 0.75 s. A worker's timers
// keep their time. Each message {id, ms} is answered with the id after ms milliseconds.
self.onmessage = (e) => {
  const { id, ms } = e.data;
  setTimeout(() => self.postMessage(id), Number(ms));
};
