// Automatic snapshots: dated copies of the whole store written to the host's backup folder a few
// seconds after changes, when the window is hidden, when the page unloads and when a write fails.
import { store, recargar, VELK_PREFIX, getEngine } from './store.js';
import { hayHost, invocar } from './host.js';
import { textoValido } from './respaldo.js';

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

/** The snapshot names of a folder listing, oldest first (names sort in time order). */
export function copiasDe(lista) {
  if (!Array.isArray(lista)) return [];
  return lista.filter((n) => typeof n === 'string' && n.startsWith(PREFIJO_COPIA)).sort();
}

/** The oldest snapshot names beyond the ones kept. */
export function sobrantes(lista, keep = BACKUP_KEEP) {
  const c = copiasDe(lista);
  return c.slice(0, Math.max(0, c.length - keep));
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
 * Lets the host write the snapshot from its own texts, when they are exactly the store's: the
 * page then neither builds nor sends tens of megabytes. The file is the text documentoCopia
 * would give. False when the host cannot (an older host, a refused write, texts still on their
 * way); the caller then builds it itself.
 */
async function copiaEnHost(name, ts) {
  await store.flush();
  const motor = getEngine();
  if (typeof motor.hostAlDia !== 'function' || !motor.hostAlDia()) return false;
  const doc = documentoCopia({}, ts);
  const head = doc.slice(0, doc.length - 2); // without the data's and the document's "}}"
  try {
    await invocar('backup_snapshot', { name, head, extra: '{}' });
    return true;
  } catch {
    return false;
  }
}

/**
 * Writes one snapshot and prunes the oldest beyond BACKUP_KEEP. True when the write and the
 * listing succeeded; false otherwise, and at once without the host. Never throws.
 */
export async function doBackup(key, text) {
  if (!hayHost()) return false;
  try {
    const now = new Date();
    const name = nombreCopia(backupStamp(now));
    // A failed write's text is only in the page: that snapshot is built here, at once.
    const enHost = typeof key !== 'string' && await copiaEnHost(name, now.getTime());
    if (!enHost) {
      const contents = documentoCopia(snapshotData(key, text), now.getTime());
      await invocar('backup_write', { name, contents });
    }
    const lista = await invocar('backup_list', {});
    for (const name of sobrantes(lista ?? [])) invocar('backup_delete', { name }).catch(() => {});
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

/** The snapshot names in the host's folder, oldest first; null when the listing failed. */
export async function listarCopias() {
  try {
    return copiasDe(await invocar('backup_list', {}));
  } catch {
    return null;
  }
}

/**
 * Writes a snapshot's texts back as they are and reloads. Keys absent from the snapshot keep their
 * values; members that are not texts, or not "raruzu_" keys, are skipped. False (and nothing
 * written) when the file cannot be read or is not JSON.
 */
export async function restaurarCopia(name, { alTerminar = recargar } = {}) {
  let data;
  try {
    const texto = await invocar('backup_read', { name });
    if (typeof texto !== 'string') return false;
    const doc = JSON.parse(texto);
    data = doc && typeof doc === 'object' && doc.data && typeof doc.data === 'object' && !Array.isArray(doc.data)
      ? doc.data : {};
  } catch {
    return false;
  }
  for (const [k, v] of Object.entries(data)) {
    // A member of the wrong kind for its key is skipped like any member that is not a text.
    if (k.startsWith(VELK_PREFIX) && typeof v === 'string' && textoValido(k, v)) store.setText(k, v);
  }
  await alTerminar();
  return true;
}
