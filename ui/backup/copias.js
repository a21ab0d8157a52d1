// Automatic snapshots: dated copies of the whole store written to the host's backup folder, built
// and compressed by the host from its own rows. While changes go on a copy follows them once they
// pause (BACKUP_DEMORA_MS), but no sooner than the host's pause after the last copy, which grows
// with the copy's size (a five-year store's copy waits some hours, a young store's a quarter of an
// hour); and there is always one at close and before a restore, an import or a reset, when the
// store changed since the last. "Respaldar ahora" and a failed write always write one. The host
// keeps the fifteen written last (never the last copy of a shop with sales), whichever page asks.
import { store, recargar, VELK_PREFIX, getEngine } from '../store/store.js';
import { CAJA_ESCRIBE, hayHost, invocar } from '../host/cliente.js';
import { sesionDueno } from '../host/pinHost.js';
import { MSG, mensajeRechazo, NO_LEIDA } from './respaldo.js';
import { revisarCopia } from './importar.js';

export { NO_LEIDA } from './respaldo.js';

export const BACKUP_APP = 'raruzu';
export const BACKUP_DEMORA_MS = 4000;
/** Every snapshot name begins with this; other files in the folder are never touched. */
export const PREFIJO_COPIA = 'velk-tienda-';
/** How many copies the list shows. */
export const COPIAS_VISIBLES = 8;

const p2 = (n) => String(n).padStart(2, '0');

/** Local date and time as YYYYMMDD-HHMMSS. */
export function backupStamp(d = new Date()) {
  return `${d.getFullYear()}${p2(d.getMonth() + 1)}${p2(d.getDate())}-${p2(d.getHours())}${p2(d.getMinutes())}${p2(d.getSeconds())}`;
}

/** Copies are written compressed (Brotli); those of earlier versions are plain ".json". */
export const nombreCopia = (stamp) => `${PREFIJO_COPIA}${stamp}.json.br`;

/**
 * The snapshot names of a listing in the order the copies were written, oldest first. The host
 * answers in that order (a clock put back or run ahead does not change it); names are not
 * re-sorted here.
 */
export function copiasDe(lista) {
  if (!Array.isArray(lista)) return [];
  return lista.filter((n) => typeof n === 'string' && n.startsWith(PREFIJO_COPIA));
}

/** The copies the list shows: the newest first, at most COPIAS_VISIBLES. */
export function copiasVisibles(lista) {
  return copiasDe(lista).reverse().slice(0, COPIAS_VISIBLES);
}

/**
 * "velk-tienda-20250305-090731.json" → "05/03/2025 09:07:31", seconds included: several copies
 * are often written within one minute. A stamp without seconds (older names) shows hours and
 * minutes; a name without a stamp stays as it is.
 */
export function etiquetaCopia(name) {
  const m = /(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})?/.exec(String(name));
  if (!m) return String(name);
  const [, y, mo, d, h, mi, s] = m;
  return `${d}/${mo}/${y} ${h}:${mi}${s ? `:${s}` : ''}`;
}

/**
 * Every stored "raruzu_" key with its text exactly as stored. Given a key and a text (a write that
 * could not be stored), that text stands in for the stored one.
 */
export function snapshotData(key, text) {
  const data = {};
  for (const k of store.keys()) {
    if (typeof k !== 'string' || !k.startsWith(VELK_PREFIX)) continue;
    const t = store.getText(k);
    if (t !== null) data[k] = t;
  }
  if (typeof key === 'string' && typeof text === 'string') data[key] = text;
  return data;
}

/** The snapshot document's text. */
export function documentoCopia(data, ts) {
  return JSON.stringify({ app: BACKUP_APP, ver: 1, ts, data });
}

/**
 * Whether a text of the page may stand in for the store's own in a copy: the owner's may; a page
 * without the owner's session only one it could store as it is (the theme), or a copy would carry
 * what the host never let it write.
 */
const vaEnCopia = (k) => sesionDueno() || CAJA_ESCRIBE[k] === 'any';

/**
 * Asks the host for one snapshot (the host prunes the oldest). The host writes it from its own
 * texts, so the page never builds or sends the whole store; texts the host does not hold (a write
 * it refused, or `text`, the text of a write that just failed under `key`) go with the request and
 * stand in for its own, where the page may send them. `cuando` (see the host's copy policy):
 * "siempre", "cambios" (only if the store changed since the last copy) or "auto" (and only once
 * the last copy's pause is over). Answers the host's answer ({ escrita, esperaMs? }); rejects when
 * the snapshot failed, or when the text of the failed write cannot go in it.
 */
async function copiar(key, text, cuando = 'siempre') {
  const now = new Date();
  const name = nombreCopia(backupStamp(now));
  // A write that just failed is not retried before this copy: its text goes along as it is.
  if (typeof key !== 'string') await store.flush();
  const extra = {};
  const motor = getEngine();
  const pendientes = typeof motor.noEnHost === 'function' ? motor.noEnHost() : [];
  for (const k of pendientes) {
    // A list the page holds in part has no text of its own to stand in: the store's goes.
    if (!store.listaCompleta(k)) continue;
    const t = store.getText(k);
    if (t !== null && k.startsWith(VELK_PREFIX) && vaEnCopia(k)) extra[k] = t;
  }
  if (typeof key === 'string' && typeof text === 'string') {
    // No copy can hold it: saying one does would be untrue.
    if (!vaEnCopia(key)) throw new Error('la copia no puede llevar este cambio');
    extra[key] = text;
  }
  const doc = documentoCopia({}, now.getTime());
  const head = doc.slice(0, doc.length - 2); // without the data's and the document's "}}"
  const pedido = { name, head, cuando };
  if (Object.keys(extra).length) pedido.extra = extra;
  const r = await invocar('backup_snapshot', pedido);
  return r || { escrita: true };
}

/**
 * Writes one snapshot now (see copiar). True when it was written (or there was nothing new to
 * copy, with `cuando`); false otherwise, and at once without the host. Never throws.
 */
export async function doBackup(key, text, { cuando = 'siempre' } = {}) {
  if (!hayHost()) return false;
  try {
    await copiar(key, text, cuando);
    return true;
  } catch {
    return false;
  }
}

/** A copy of the store as it is, when it changed since the last one (before a restore, an import, a reset, at close). */
export const copiaAntesDeCambiar = () => doBackup(undefined, undefined, { cuando: 'cambios' });

let pendiente = null;
// Whether the pending timer waits for the last copy's pause (changes meanwhile do not move it).
let enPausa = false;

function programar(ms, pausa) {
  if (pendiente !== null) clearTimeout(pendiente);
  enPausa = pausa;
  pendiente = setTimeout(async () => {
    pendiente = null;
    enPausa = false;
    let r = null;
    try { r = await copiar(undefined, undefined, 'auto'); } catch { /* tried again after the next change */ }
    // Too soon after the last copy: once more when its pause is over.
    if (r && r.escrita === false && r.esperaMs > 0 && pendiente === null) programar(r.esperaMs, true);
  }, ms);
}

/**
 * A snapshot BACKUP_DEMORA_MS after the last request, if the host finds it due; when the last
 * copy's pause is not over, one when it is. Nothing without the host.
 */
export function scheduleBackup() {
  if (!hayHost() || enPausa) return;
  programar(BACKUP_DEMORA_MS, false);
}

/** Forgets a scheduled snapshot (tests, and a page that goes away). */
export function cancelarBackup() {
  if (pendiente !== null) clearTimeout(pendiente);
  pendiente = null;
  enPausa = false;
}

/** The snapshot names in the host's folder, oldest written first; null when the listing failed. */
export async function listarCopias() {
  try {
    return copiasDe(await invocar('backup_copies', {}));
  } catch {
    return null;
  }
}

/**
 * Writes a snapshot's texts back, all in one transaction, after a copy of the store as it was, and
 * reloads. The host reads the copy and checks it whole first: keys absent from the snapshot keep
 * their values, members that are not "raruzu_" keys are ignored, and a copy with any damaged
 * member is refused whole (restoring it would replace good data with nothing). Answers null when
 * done, else the message to show (nothing was written).
 */
export async function restaurarCopia(name, { alTerminar = recargar } = {}) {
  let r;
  try {
    r = await revisarCopia(name);
  } catch {
    return NO_LEIDA;
  }
  if (r.rechazo) return mensajeRechazo(r.rechazo, 'copia');
  if (r.pin && !window.confirm(MSG.otroPinPregunta)) {
    r.descartar();
    return MSG.otroPinNo;
  }
  try {
    await r.escribir();
  } catch {
    return NO_LEIDA;
  }
  await alTerminar();
  return null;
}
