// The page's one way to the host: its command bridge, looked up once when the document starts,
// and every call checked against the one list of the host's commands the page calls, with their
// named arguments ("?" marks an optional one). The client refuses anything else before it leaves
// the page, and the tests' stand-in bridge answers exactly these. Without the bridge (the
// document opened in a plain browser) every feature that needs the host is off.
export const COMANDOS = Object.freeze({
  store_load: ['parciales?'],
  store_rows: ['key', 'from', 'count'],
  store_write: ['ops'],
  store_import: ['textos', 'pistas?'],
  store_aside: ['key'],
  backup_write: ['name', 'contents'],
  backup_read: ['name'],
  backup_list: [],
  backup_delete: ['name'],
  backup_snapshot: ['name', 'head', 'extra?'],
  backup_copies: [],
  export_prepare: ['nombre', 'indent', 'cabecera', 'claves?', 'comoTexto?'],
  page_release: [],
  host_info: [],
  printer_list: [],
  print_page: ['printer', 'width_mm', 'height_mm'],
});

/** Why a call cannot be sent as it is: unknown command or a missing argument; null when it can. */
export function faltaEn(command, args) {
  const lista = Object.prototype.hasOwnProperty.call(COMANDOS, command) ? COMANDOS[command] : null;
  if (!lista) return `comando desconocido: ${command}`;
  for (const a of lista) {
    if (a.endsWith('?')) continue;
    if (!args || args[a] === undefined) return `argumento que falta en ${command}: ${a}`;
  }
  return null;
}

/** The keys the host keeps as lists of records (one row per record); every other key is a text. */
export const LISTAS = new Set(['raruzu_productos', 'raruzu_ventas', 'raruzu_gastos', 'raruzu_gastosfijos',
  'raruzu_devoluciones', 'raruzu_cierres']);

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
