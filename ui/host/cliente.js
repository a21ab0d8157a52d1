// The page's one way to the host: its command bridge, looked up once when the document starts,
// and every call checked against the list of commands. Without the bridge (the document opened
// in a plain browser) every feature that needs the host is off.
import { faltaEn } from './comandos.js';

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

/** A call that did not reach the host, or got no answer: nothing is known of its effect. */
export const esSinConexion = (e) => !!e && e.estado === 0;
/** Another page of the program holds the store: this one may not use it. */
export const esOtraPagina = (e) => !!e && e.estado === 423;

export const SIN_CONEXION_EVENT = 'velk-sin-conexion';
export const OTRA_PAGINA_EVENT = 'velk-otra-pagina';

function avisar(tipo, detail) {
  try { globalThis.window.dispatchEvent(new CustomEvent(tipo, { detail })); } catch { /* no window (tests) */ }
}

/**
 * Runs a host command: always a promise, rejected when there is no host, the call is not in the
 * list, or the command fails (the error's `estado` tells how: 0 not reached, 423 another page).
 * Losing the host and being displaced by another page are announced to the whole page.
 */
export function invocar(command, args = {}, opciones) {
  if (!bridge) return Promise.reject(Object.assign(new Error('sin host'), { estado: -1 }));
  const falta = faltaEn(command, args);
  if (falta) return Promise.reject(Object.assign(new Error(falta), { estado: 400 }));
  let p;
  try {
    p = Promise.resolve(bridge.invoke(command, args, opciones));
  } catch (e) {
    p = Promise.reject(e);
  }
  return p.catch((e) => {
    if (esSinConexion(e)) avisar(SIN_CONEXION_EVENT, { command });
    if (esOtraPagina(e)) avisar(OTRA_PAGINA_EVENT, { command });
    throw e;
  });
}
