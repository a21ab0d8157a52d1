// Manual export files and the checks of their two imports. Plain rules: the stored texts and the
// present moment come in as arguments; the screens do the reading, writing and downloading.
import { K, VELK_PREFIX, defaultOf, registroValido } from './keys.js';

export { registroValido, PROFUNDIDAD_MAX } from './keys.js';
import { fechaCorta } from '../model/fechas.js';

/** Keys of the record export, in the order they appear in the file; the PIN always last. */
export const RESPALDO_KEYS = [K.perfil, K.productos, K.ventas, K.gastos, K.gastosfijos, K.finanzas,
  K.devoluciones, K.cierres, K.taxcfg, K.empaque, K.bcv, K.theme, K.pin];

/** Keys removed by the data reset; settings, fixed costs and the PIN stay. */
export const BORRAR_KEYS = [K.productos, K.ventas, K.gastos, K.devoluciones, K.cierres];

export const APP_REGISTROS = 'velk-tienda';
export const APP_CRUDO = 'VELK Raruzu';

export const MSG = {
  registrosInvalido: 'Ese archivo no es un respaldo válido de VELK Raruzu.',
  registrosHecho: '✓ Respaldo restaurado. La app se recargará.',
  crudoInvalido: 'Ese archivo no parece un respaldo de VELK Raruzu.',
  crudoDescargado: '✓ Respaldo descargado. Guárdalo en un pendrive o en la nube.',
  crudoFallo: 'No se pudo generar el respaldo.',
  crudoHecho: '✓ Datos restaurados. La app se recargará…',
};

const esClave = (k) => typeof k === 'string' && k.startsWith(VELK_PREFIX);
const esObjeto = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);

/** The download name of both exports: the UTC date of the export's `fecha`. */
export function nombreRespaldo(fecha) {
  return `VELK-tienda-respaldo-${String(fecha).slice(0, 10)}.json`;
}

/**
 * The record export: each catalogued key's decoded value (left out when absent, unreadable or null)
 * and the PIN as its stored text, never decoded. `leerTexto(key)` gives a stored text or null.
 */
export function respaldoRegistros(leerTexto, now) {
  const data = {};
  for (const k of RESPALDO_KEYS) {
    const t = leerTexto(k);
    if (typeof t !== 'string') continue;
    if (k === K.pin) { data[k] = t; continue; }
    let v = null;
    try { v = JSON.parse(t); } catch { /* unreadable: left out */ }
    if (v !== null) data[k] = v;
  }
  return { app: APP_REGISTROS, v: 1, fecha: new Date(now).toISOString(), data };
}

export const textoRegistros = (doc) => JSON.stringify(doc, null, 1);

/** The raw export: `textos` holds every stored "raruzu_" key with its text exactly as stored. */
export function respaldoCrudo(textos, now) {
  const data = {};
  for (const [k, t] of Object.entries(textos)) if (esClave(k) && typeof t === 'string') data[k] = t;
  return { app: APP_CRUDO, fecha: new Date(now).toISOString(), data };
}

export const textoCrudo = (doc) => JSON.stringify(doc, null, 2);

function decodificar(texto) {
  try { return JSON.parse(texto); } catch { return undefined; }
}

/**
 * The same check for a stored text of a catalogued key; other texts (the PIN, keys nobody reads)
 * are kept as they are. A text that is not JSON is kept too: reading it gives the key's default,
 * as for any unreadable stored text.
 */
export function textoValido(key, texto) {
  if (defaultOf(key) === undefined) return true;
  const v = decodificar(texto);
  return v === undefined || registroValido(key, v);
}

/**
 * Checks a record export before anything is written. Null when refused (also when any record it
 * would write fails `registroValido`); otherwise the file's `fecha` and the writes in file order:
 * { key, valor, comoTexto } where `comoTexto` marks the PIN, stored as its text. A PIN that is not
 * a text is left out, so an odd file cannot lock the owner out.
 */
export function leerRespaldoRegistros(texto) {
  const doc = decodificar(texto);
  if (!esObjeto(doc) || doc.app !== APP_REGISTROS || !esObjeto(doc.data)) return null;
  const escrituras = [];
  for (const [key, valor] of Object.entries(doc.data)) {
    if (!esClave(key) || valor === null) continue;
    if (key === K.pin) {
      if (typeof valor === 'string') escrituras.push({ key, valor, comoTexto: true });
    } else {
      if (!registroValido(key, valor)) return null;
      escrituras.push({ key, valor, comoTexto: false });
    }
  }
  return { fecha: doc.fecha, escrituras };
}

/**
 * Checks a raw export or an automatic snapshot before anything is written: null when it is not
 * JSON, has no object `data`, or any "raruzu_" member is not a text or fails `textoValido`.
 * Otherwise the [key, text] pairs to store as they are; members without the prefix are ignored.
 */
export function leerRespaldoCrudo(texto) {
  const doc = decodificar(texto);
  if (!esObjeto(doc) || !esObjeto(doc.data)) return null;
  const pares = Object.entries(doc.data).filter(([k]) => esClave(k));
  return pares.every(([k, t]) => typeof t === 'string' && textoValido(k, t)) ? pares : null;
}

/** The question before a record import, with the file's date as day/month/year. */
export function preguntaRestaurar(fecha) {
  const ts = typeof fecha === 'string' || typeof fecha === 'number' ? new Date(fecha).getTime() : NaN;
  const dia = Number.isFinite(ts) ? fechaCorta(ts) : '(fecha desconocida)';
  return `Esto reemplaza los datos actuales por los del respaldo del ${dia}. ¿Continuar?`;
}
