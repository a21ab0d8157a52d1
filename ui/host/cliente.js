// The page's one way to the host: its command bridge, looked up once when the document starts,
// and every call checked against the one list of the host's commands the page calls, with their
// named arguments and the kind of each ("?" marks an optional one). The client refuses anything
// else before it leaves the page, and the tests' stand-in bridge answers exactly these. The host
// declares the same list (host/tests/fixtures/host_contract.json) and a test holds the two
// together. Without the bridge (the document opened in a plain browser) every feature that needs
// the host is off.
export const COMANDOS = Object.freeze({
  store_load: { 'parciales?': 'object', 'claves?': 'list' },
  store_rows: { key: 'text', from: 'count', count: 'count' },
  store_period: { key: 'text', desde: 'number', hasta: 'number', from: 'count', count: 'count' },
  store_write: { ops: 'list' },
  store_import: { textos: 'object', 'pistas?': 'object' },
  store_aside: { key: 'text' },
  store_recover: { 'name?': 'text' },
  photo_put: { foto: 'text' },
  import_check: { formato: 'text', formas: 'object', 'archivo?': 'bytes', 'copia?': 'text' },
  import_apply: { id: 'text' },
  import_drop: { id: 'text' },
  import_progress: {},
  sale_record: { venta: 'text', stock: 'list', at: 'list' },
  sale_announce: { venta: 'text' },
  sale_settle: { id: 'count' },
  sale_status: { 'id?': 'count' },
  backup_write: { name: 'text', contents: 'text' },
  backup_read: { name: 'text' },
  backup_list: {},
  backup_delete: { name: 'text' },
  backup_snapshot: { name: 'text', head: 'text', 'extra?': 'object', 'cuando?': 'text' },
  backup_copies: {},
  export_prepare: { nombre: 'text', indent: 'count', cabecera: 'object', 'claves?': 'list', 'comoTexto?': 'list' },
  page_release: {},
  page_hold: {},
  host_info: {},
  pin_state: {},
  pin_check: { pin: 'text' },
  pin_set: { pin: 'text', 'actual?': 'text' },
  pin_lock: {},
  printer_list: {},
  print_page: { printer: 'text', width_mm: 'number', height_mm: 'number' },
});

/** The kinds of values an argument (or a field of a write) can be, as the host checks them. */
export const TIPOS = Object.freeze({
  text: (v) => typeof v === 'string',
  count: (v) => Number.isInteger(v) && v >= 0,
  number: (v) => typeof v === 'number' && Number.isFinite(v),
  object: (v) => v !== null && typeof v === 'object' && !Array.isArray(v),
  list: (v) => Array.isArray(v),
  // A file sent as it is, beside the other arguments (the bridge sends its bytes after them).
  bytes: (v) => (typeof Blob !== 'undefined' && v instanceof Blob) || v instanceof ArrayBuffer || ArrayBuffer.isView(v),
});

/**
 * The first of the named fields (`{ name: kind, 'optional?': kind }`) that `valores` lacks or holds
 * with another kind, as { nombre, falta }; null when every field fits.
 */
export function desajuste(campos, valores) {
  for (const [clave, tipo] of Object.entries(campos)) {
    const opcional = clave.endsWith('?');
    const nombre = opcional ? clave.slice(0, -1) : clave;
    const v = valores && typeof valores === 'object' ? valores[nombre] : undefined;
    if (v === undefined) {
      if (opcional) continue;
      return { nombre, falta: true };
    }
    if (!TIPOS[tipo](v)) return { nombre, falta: false };
  }
  return null;
}

/** Why a call cannot be sent as it is: unknown command, a missing argument or one of another kind; null when it can. */
export function faltaEn(command, args) {
  const campos = Object.prototype.hasOwnProperty.call(COMANDOS, command) ? COMANDOS[command] : null;
  if (!campos) return `comando desconocido: ${command}`;
  const d = desajuste(campos, args);
  if (!d) return null;
  return d.falta ? `argumento que falta en ${command}: ${d.nombre}` : `argumento invalido en ${command}: ${d.nombre}`;
}

/** The keys the host keeps as lists of records (one row per record); every other key is a text. */
export const LISTAS = new Set(['raruzu_productos', 'raruzu_ventas', 'raruzu_gastos', 'raruzu_gastosfijos',
  'raruzu_devoluciones', 'raruzu_cierres']);

/**
 * What a page without the owner's session (the cashier's, until the owner PIN is proven) may do
 * with the keys the store holds, as the host rules it: the theme changed at will, the sales only
 * given new records at the front, the catalogue only its stock lowered (a sale's own change); any
 * other key only stored when the store does not hold it yet. The owner's books are withheld from
 * it: its load says they are there, never what they hold.
 */
export const CAJA_ESCRIBE = Object.freeze({ raruzu_theme: 'any', raruzu_ventas: 'front', raruzu_productos: 'stock' });
export const OCULTAS_A_LA_CAJA = Object.freeze(['raruzu_gastos', 'raruzu_gastosfijos', 'raruzu_cierres', 'raruzu_finanzas']);

/**
 * Each way the host turns a command down, by the kind it names in its answer (the error's `tipo`):
 * refused (it cannot be done), a conflict (a change measured against a version of a key that has
 * changed since), another page holding the store, a store whose file is damaged (nothing is read
 * from it or written over it until the owner restores a copy), a full disk (nothing of the command
 * was kept), a command only the owner may give from a page that has not proven the PIN, and a
 * session the host does not know (the program restarted since the page was opened). Never read
 * from a status: a call that got no answer, or an answer that names no kind, tells nothing of what
 * became of it.
 */
export const FALLOS = Object.freeze({
  rechazado: 'refused',
  conflicto: 'conflict',
  otraPagina: 'other_page',
  danado: 'damaged',
  sinEspacio: 'no_space',
  sinDerecho: 'no_right',
  sinSesion: 'no_session',
});
const CONOCIDOS = new Set(Object.values(FALLOS));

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

/** The kind of refusal a failed call was, as the host named it; null when nothing is known of its effect. */
export const tipoDeFallo = (e) => (e && CONOCIDOS.has(e.tipo) ? e.tipo : null);

/** A call that did not reach the host, or got no answer that says what became of it. */
export const esSinConexion = (e) => !!e && tipoDeFallo(e) === null;
/** Another page of the program holds the store: this one may not use it. */
export const esOtraPagina = (e) => tipoDeFallo(e) === FALLOS.otraPagina;
/** The store's file is damaged: the host neither reads it nor writes over it. */
export const esAlmacenDanado = (e) => tipoDeFallo(e) === FALLOS.danado;
/** A write measured against what the page read was refused: the key changed on the host since. */
export const esConflicto = (e) => tipoDeFallo(e) === FALLOS.conflicto;
/** The disk is full: nothing of the call was kept. */
export const esSinEspacio = (e) => tipoDeFallo(e) === FALLOS.sinEspacio;
/** The host does not know this page's session: the program restarted since the page was opened. */
export const esSinSesion = (e) => tipoDeFallo(e) === FALLOS.sinSesion;
/** Only the owner may do it, and the host has no owner's session for this page. */
export const esSinDerecho = (e) => tipoDeFallo(e) === FALLOS.sinDerecho;

export const SIN_CONEXION_EVENT = 'velk-sin-conexion';
export const OTRA_PAGINA_EVENT = 'velk-otra-pagina';
export const SIN_SESION_EVENT = 'velk-sin-sesion';
// The store's file was found damaged while the page worked (the check of every page runs beside
// the first screen): the page starts again, on the screen that offers the copies.
export const ALMACEN_DANADO_EVENT = 'velk-almacen-danado';
export const SIN_DERECHO_EVENT = 'velk-sin-derecho';

function avisar(tipo, detail) {
  try { globalThis.window.dispatchEvent(new CustomEvent(tipo, { detail })); } catch { /* no window (tests) */ }
}

/**
 * Runs a host command: always a promise, rejected when there is no host, the call is not in the
 * list, or the command fails (the error's `tipo` tells how: one of FALLOS, or none when nothing is
 * known of its effect). Losing the host, being displaced by another page, a session the host no
 * longer knows and the owner's session ending are announced to the whole page.
 */
export function invocar(command, args = {}, opciones) {
  // Refused here, before anything leaves: known not done.
  if (!bridge) return Promise.reject(Object.assign(new Error('sin host'), { tipo: FALLOS.rechazado }));
  const falta = faltaEn(command, args);
  if (falta) return Promise.reject(Object.assign(new Error(falta), { tipo: FALLOS.rechazado }));
  let p;
  try {
    p = Promise.resolve(bridge.invoke(command, args, opciones));
  } catch (e) {
    p = Promise.reject(e);
  }
  return p.catch((e) => {
    // The heartbeat runs in the background: a host that went away is told when the cashier next
    // asks something of it (a sale then says what it knows), not over the screen at once.
    if (esSinConexion(e) && command !== 'page_hold') avisar(SIN_CONEXION_EVENT, { command });
    if (esOtraPagina(e)) avisar(OTRA_PAGINA_EVENT, { command });
    if (esSinDerecho(e)) avisar(SIN_DERECHO_EVENT, { command });
    if (esSinSesion(e)) avisar(SIN_SESION_EVENT, { command });
    if (esAlmacenDanado(e)) avisar(ALMACEN_DANADO_EVENT, { command });
    throw e;
  });
}
