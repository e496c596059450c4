// The page's only road to the program: commands go to the "mrm" handler (one reply each), events
// arrive through window.__mrmEmit.
const handlers = new Map();

export function post(cmd, args = {}) {
  const mrm = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mrm;
  if (!mrm) return Promise.reject(new Error("no bridge"));
  return mrm.postMessage({ cmd, args });
}

export function on(type, fn) {
  if (!handlers.has(type)) handlers.set(type, []);
  handlers.get(type).push(fn);
}

export function listen() {
  window.__mrmEmit = (event) => {
    const type = event && typeof event.type === "string" ? event.type : "";
    for (const fn of handlers.get(type) || []) {
      try { fn(event); } catch (e) { console.error(type, e); }
    }
  };
}
