// The host's command bridge, looked up once when the document starts. Without it (the document
// opened in a plain browser) every feature that needs the host is off.

let bridge = null;

/** Looks for the bridge on the window; called once at start-up (and by tests with a fake). */
export function buscarHost(win = globalThis.window) {
  const b = win && win.velkHost;
  bridge = b && typeof b.invoke === 'function' ? b : null;
  return bridge;
}

/** Installs a bridge directly (tests), or removes it with null. */
export function setHost(b) { bridge = b || null; }

export const hayHost = () => bridge !== null;

/** Runs a host command; always a promise, rejected when there is no host or the command fails. */
export function invocar(command, args = {}) {
  if (!bridge) return Promise.reject(new Error('sin host'));
  try {
    return Promise.resolve(bridge.invoke(command, args));
  } catch (e) {
    return Promise.reject(e);
  }
}
