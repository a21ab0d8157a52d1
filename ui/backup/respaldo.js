// Manual export files and the checks of their two imports. Plain rules: the stored texts and the
// present moment come in as arguments; the screens do the reading, writing and downloading.
import { K, VELK_PREFIX, defaultOf, registroValido, nombreDe, deNombre } from '../store/keys.js';

export { registroValido, PROFUNDIDAD_MAX } from '../store/keys.js';
import { fechaCorta } from '../model/fechas.js';

/** Keys of the record export, in the order they appear in the file; the PIN always last. */
export const RESPALDO_KEYS = [K.perfil, K.productos, K.ventas, K.gastos, K.gastosfijos, K.finanzas,
  K.devoluciones, K.cierres, K.taxcfg, K.empaque, K.bcv, K.theme, K.impresora, K.pin];

/** Keys removed by the data reset; settings, fixed costs and the PIN stay. */
export const BORRAR_KEYS = [K.productos, K.ventas, K.gastos, K.devoluciones, K.cierres];

export const APP_REGISTROS = 'velk-tienda';
export const APP_CRUDO = 'VELK Raruzu';

export const MSG = {
  registrosInvalido: 'Ese archivo no es un respaldo válido de VELK Raruzu.',
  registrosHecho: '✓ Respaldo restaurado. La app se recargará.',
  registrosFallo: 'No se pudo restaurar el respaldo: no se cambió nada.',
  crudoInvalido: 'Ese archivo no parece un respaldo de VELK Raruzu.',
  crudoDescargado: '✓ Respaldo descargado. Guárdalo en un pendrive o en la nube.',
  crudoFallo: 'No se pudo generar el respaldo.',
  crudoHecho: '✓ Datos restaurados. La app se recargará…',
};

/** Largest file either import reads: far above a small store's years of data. */
export const MAX_BYTES = 300 * 1024 * 1024;
/** Most records a list may bring: far above what a small store has, far below what stops the screens. */
export const MAX_REGISTROS = {
  [K.productos]: 50000, [K.ventas]: 1000000, [K.gastos]: 500000, [K.gastosfijos]: 10000,
  [K.devoluciones]: 500000, [K.cierres]: 100000,
};

const miles = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '.');

export const ERRORES = {
  crudoDanado: (k) => `${MSG.crudoInvalido.slice(0, -1)}: los datos ${deNombre(k)} ("${k}") están dañados. No se cambió nada.`,
  registrosDanado: (k) => `${MSG.registrosInvalido.slice(0, -1)}: los datos ${deNombre(k)} ("${k}") están dañados. No se cambió nada.`,
  copiaDanada: (k) => `La copia está dañada: los datos ${deNombre(k)} ("${k}") no se pueden leer. No se cambió nada.`,
  demasiados: (k, n) => `Ese archivo es demasiado grande para VELK: ${nombreDe(k)} trae ${miles(n)} registros (el máximo es ${miles(MAX_REGISTROS[k])}). No se cambió nada.`,
  muyGrande: (bytes) => `Ese archivo es demasiado grande para VELK (${miles(Math.round(bytes / 1048576))} MB; el máximo es ${miles(MAX_BYTES / 1048576)} MB). No se cambió nada.`,
};

/** Whether a value holds more records than its key may bring in. */
const excede = (k, v) => Array.isArray(v) && MAX_REGISTROS[k] !== undefined && v.length > MAX_REGISTROS[k];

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
 * The same check for a stored text of a catalogued key: it must be JSON of its key's kind (a text
 * that does not read would replace good data with nothing). Other texts (the PIN, keys nobody
 * reads) are kept as they are. Answers the decoded value, or undefined when the text is damaged.
 */
function leerTextoDe(key, texto) {
  if (defaultOf(key) === undefined) return null;
  const v = decodificar(texto);
  return v !== undefined && registroValido(key, v) ? v : undefined;
}

export const textoValido = (key, texto) => leerTextoDe(key, texto) !== undefined;

/**
 * Checks a record export before anything is written. Null when it is not one; { error } when a
 * record it would write fails `registroValido` or a list brings more records than a store may
 * have; otherwise the file's `fecha` and the writes in file order: { key, valor, comoTexto }
 * where `comoTexto` marks the PIN, stored as its text. A PIN that is not a text is left out, so
 * an odd file cannot lock the owner out.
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
      if (!registroValido(key, valor)) return { error: ERRORES.registrosDanado(key) };
      if (excede(key, valor)) return { error: ERRORES.demasiados(key, valor.length) };
      escrituras.push({ key, valor, comoTexto: false });
    }
  }
  return { fecha: doc.fecha, escrituras };
}

/** The texts a record import stores: each value encoded, the PIN as it is. */
export function textosDeEscrituras(escrituras) {
  const textos = {};
  for (const { key, valor, comoTexto } of escrituras) textos[key] = comoTexto ? valor : JSON.stringify(valor);
  return textos;
}

/**
 * Checks a raw export or an automatic snapshot before anything is written: null when it is not
 * JSON, has no object `data`, or a "raruzu_" member is not a text; { danada: key } when a
 * member's text is damaged; { demasiados: [key, n] } when a list brings more records than a
 * store may have. Otherwise { pares }: the [key, text] pairs to store as they are; members
 * without the prefix are ignored.
 */
export function revisarCrudo(texto) {
  const doc = decodificar(texto);
  if (!esObjeto(doc) || !esObjeto(doc.data)) return null;
  const pares = Object.entries(doc.data).filter(([k]) => esClave(k));
  if (!pares.every(([, t]) => typeof t === 'string')) return null;
  for (const [k, t] of pares) {
    const v = leerTextoDe(k, t);
    if (v === undefined) return { danada: k };
    if (excede(k, v)) return { demasiados: [k, v.length] };
  }
  return { pares };
}

/** The raw import's check: { pares } to store, or { error } with the message to show. */
export function leerRespaldoCrudo(texto) {
  const r = revisarCrudo(texto);
  if (!r) return { error: MSG.crudoInvalido };
  if (r.danada) return { error: ERRORES.crudoDanado(r.danada) };
  if (r.demasiados) return { error: ERRORES.demasiados(...r.demasiados) };
  return r;
}

/** The question before a record import, with the file's date as day/month/year. */
export function preguntaRestaurar(fecha) {
  const ts = typeof fecha === 'string' || typeof fecha === 'number' ? new Date(fecha).getTime() : NaN;
  const dia = Number.isFinite(ts) ? fechaCorta(ts) : '(fecha desconocida)';
  return `Esto reemplaza los datos actuales por los del respaldo del ${dia}. ¿Continuar?`;
}

/** What the host needs to write the record export (see export_prepare). */
export function pedidoRegistros(now) {
  const fecha = new Date(now).toISOString();
  return {
    nombre: nombreRespaldo(fecha), indent: 1, cabecera: { app: APP_REGISTROS, v: 1, fecha },
    claves: RESPALDO_KEYS, comoTexto: [K.pin],
  };
}

/** What the host needs to write the raw export. */
export function pedidoCrudo(now) {
  const fecha = new Date(now).toISOString();
  return { nombre: nombreRespaldo(fecha), indent: 2, cabecera: { app: APP_CRUDO, fecha } };
}
