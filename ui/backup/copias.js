// Automatic snapshots: dated copies of the whole store written to the host's backup folder a few
// seconds after changes, when the window is hidden, when the page unloads and when a write fails.
import { store, recargar, VELK_PREFIX, getEngine } from '../store/store.js';
import { hayHost, invocar } from '../host/cliente.js';
import { revisarCrudo, ERRORES } from './respaldo.js';

export const BACKUP_APP = 'raruzu';
export const BACKUP_KEEP = 15;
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

export const nombreCopia = (stamp) => `${PREFIJO_COPIA}${stamp}.json`;

/**
 * The snapshot names of a listing in the order the copies were written, oldest first. The host
 * answers in that order (a clock put back or run ahead does not change it); names are not
 * re-sorted here.
 */
export function copiasDe(lista) {
  if (!Array.isArray(lista)) return [];
  return lista.filter((n) => typeof n === 'string' && n.startsWith(PREFIJO_COPIA));
}

/** The oldest snapshots beyond the ones kept; never `recien`, the copy just written. */
export function sobrantes(lista, keep = BACKUP_KEEP, recien = null) {
  const c = copiasDe(lista).filter((n) => n !== recien);
  return c.slice(0, Math.max(0, c.length - (recien ? keep - 1 : keep)));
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
 * Writes one snapshot and prunes the oldest beyond BACKUP_KEEP. The host writes it from its own
 * texts, so the page never builds or sends the whole store; texts the host does not hold (a write
 * it refused, or `text`, the text of a write that just failed under `key`) go with the request
 * and stand in for its own. True when the write and the listing succeeded; false otherwise, and
 * at once without the host. Never throws.
 */
export async function doBackup(key, text) {
  if (!hayHost()) return false;
  try {
    const now = new Date();
    const name = nombreCopia(backupStamp(now));
    // A write that just failed is not retried before this copy: its text goes along as it is.
    if (typeof key !== 'string') await store.flush();
    const extra = {};
    const motor = getEngine();
    const pendientes = typeof motor.noEnHost === 'function' ? motor.noEnHost() : [];
    for (const k of pendientes) {
      const t = store.getText(k);
      if (t !== null && k.startsWith(VELK_PREFIX)) extra[k] = t;
    }
    if (typeof key === 'string' && typeof text === 'string') extra[key] = text;
    const doc = documentoCopia({}, now.getTime());
    const head = doc.slice(0, doc.length - 2); // without the data's and the document's "}}"
    await invocar('backup_snapshot', Object.keys(extra).length ? { name, head, extra } : { name, head });
    const lista = await invocar('backup_copies', {});
    for (const viejo of sobrantes(lista ?? [], BACKUP_KEEP, name)) invocar('backup_delete', { name: viejo }).catch(() => {});
    return true;
  } catch {
    return false;
  }
}

let pendiente = null;

/** A snapshot BACKUP_DEMORA_MS after the last request; nothing without the host. */
export function scheduleBackup() {
  if (!hayHost()) return;
  if (pendiente !== null) clearTimeout(pendiente);
  pendiente = setTimeout(() => {
    pendiente = null;
    doBackup();
  }, BACKUP_DEMORA_MS);
}

/** Forgets a scheduled snapshot (tests, and a page that goes away). */
export function cancelarBackup() {
  if (pendiente !== null) clearTimeout(pendiente);
  pendiente = null;
}

/** The snapshot names in the host's folder, oldest written first; null when the listing failed. */
export async function listarCopias() {
  try {
    return copiasDe(await invocar('backup_copies', {}));
  } catch {
    return null;
  }
}

export const NO_LEIDA = 'No se pudo leer la copia';

/**
 * Writes a snapshot's texts back, all in one transaction, and reloads. Keys absent from the
 * snapshot keep their values; members that are not "raruzu_" keys are ignored. A copy with any
 * damaged member is refused whole: restoring it would replace good data with nothing. Answers
 * null when done, else the message to show (nothing was written).
 */
export async function restaurarCopia(name, { alTerminar = recargar } = {}) {
  let r;
  try {
    const texto = await invocar('backup_read', { name });
    if (typeof texto !== 'string') return NO_LEIDA;
    r = revisarCrudo(texto);
  } catch {
    return NO_LEIDA;
  }
  if (!r) return NO_LEIDA;
  if (r.danada) return ERRORES.copiaDanada(r.danada);
  if (r.demasiados) return ERRORES.demasiados(...r.demasiados);
  try {
    await store.importar(Object.fromEntries(r.pares));
  } catch {
    return NO_LEIDA;
  }
  await alTerminar();
  return null;
}
