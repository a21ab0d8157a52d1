// Manual export files, the checks of their two imports and what the owner reads when a file is
// refused. Plain rules: the stored texts and the present moment come in as arguments; the screens
// do the reading, writing and downloading.
import { K, VELK_PREFIX, nombreDe, deNombre } from '../store/keys.js';
import { fechaCorta } from '../model/fechas.js';
import { MAX_REGISTROS, REGLAS, bienFormado, revisarValor } from './formas.js';

export { registroValido, PROFUNDIDAD_MAX } from '../store/keys.js';
export { MAX_REGISTROS } from './formas.js';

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
  // A file that would put in another owner PIN says so before it is written.
  otroPin: 'Este respaldo trae otro PIN de dueño: después de restaurarlo, para entrar se usa el PIN que tenía el respaldo, no el de ahora.',
  otroPinPregunta: 'Este respaldo trae otro PIN de dueño: después de restaurarlo, para entrar se usa el PIN que tenía el respaldo, no el de ahora. ¿Continuar?',
  otroPinNo: 'No se restauró nada: el PIN de dueño sigue siendo el de ahora.',
};

/** Largest file either import reads: far above a small store's years of data. */
export const MAX_BYTES = 300 * 1024 * 1024;

const miles = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '.');

/** How each import names a file it refuses, before saying why. */
const PREFIJO = {
  crudo: MSG.crudoInvalido.slice(0, -1),
  registros: MSG.registrosInvalido.slice(0, -1),
  copia: 'La copia no se puede restaurar',
};
const NADA = 'No se cambió nada.';

export const ERRORES = {
  crudoDanado: (k) => `${PREFIJO.crudo}: los datos ${deNombre(k)} ("${k}") están dañados. ${NADA}`,
  registrosDanado: (k) => `${PREFIJO.registros}: los datos ${deNombre(k)} ("${k}") están dañados. ${NADA}`,
  copiaDanada: (k) => `La copia está dañada: los datos ${deNombre(k)} ("${k}") no se pueden leer. ${NADA}`,
  demasiados: (k, n, max = MAX_REGISTROS[k]) => `Ese archivo es demasiado grande para VELK: ${nombreDe(k)} trae ${miles(n)} registros (el máximo es ${miles(max)}). ${NADA}`,
  muyGrande: (bytes) => `Ese archivo es demasiado grande para VELK (${miles(Math.round(bytes / 1048576))} MB; el máximo es ${miles(MAX_BYTES / 1048576)} MB). ${NADA}`,
  claves: (max) => `Ese archivo es demasiado grande para VELK: trae más de ${miles(max)} claves. ${NADA}`,
  /** A product or a sale under the id of one before it: two things the screens would take for one. */
  repetido: (tipo, k, i) => `${PREFIJO[tipo]}: el registro ${miles(i + 1)} ${deNombre(k)} ("${k}") repite el número de otro. ${NADA}`,
  comprimido: (max) => `Ese archivo comprimido crece mucho más que una copia de VELK (pasó de ${miles(Math.round(max / 1048576))} MB al abrirlo): no es una copia sana. ${NADA}`,
  noUtf8: (tipo) => `${PREFIJO[tipo]}: tiene caracteres dañados (no es texto UTF-8 válido). ${NADA}`,
  /** A record (or a field of a key's data) that is not of its shape: named, with where in it. */
  registro: (tipo, k, i, campo) => {
    const donde = i === undefined ? `los datos ${deNombre(k)} ("${k}") no son válidos`
      : `el registro ${miles(i + 1)} ${deNombre(k)} ("${k}") no es válido`;
    return `${PREFIJO[tipo]}: ${donde}${campo ? ` (${campo})` : ''}. ${NADA}`;
  },
  /** A text longer than the screens can hold. */
  largo: (tipo, k, i, campo, max) => {
    const donde = i === undefined ? `los datos ${deNombre(k)} ("${k}")` : `el registro ${miles(i + 1)} ${deNombre(k)} ("${k}")`;
    const verbo = i === undefined ? 'tienen' : 'tiene';
    const que = campo ? `un texto demasiado largo en ${campo}` : 'un texto demasiado largo';
    return `${PREFIJO[tipo]}: ${donde} ${verbo} ${que} (el máximo es ${miles(max)} caracteres). ${NADA}`;
  },
};

export const NO_LEIDA = 'No se pudo leer la copia';

/**
 * What an import says of a file it refuses (`r` as the host or revisarTexto gives it), for the
 * raw import ("crudo"), the record import ("registros") or a copy's restore ("copia").
 */
export function mensajeRechazo(r, tipo) {
  const k = r.clave;
  switch (r.motivo) {
    case 'utf8': return ERRORES.noUtf8(tipo);
    case 'grande': return ERRORES.muyGrande(r.n);
    case 'claves': return ERRORES.claves(r.max);
    case 'comprimido': return ERRORES.comprimido(r.max);
    case 'repetido': return ERRORES.repetido(tipo, k, r.registro);
    case 'demasiados': return ERRORES.demasiados(k, r.n, r.max);
    case 'danada':
      return { crudo: ERRORES.crudoDanado, registros: ERRORES.registrosDanado, copia: ERRORES.copiaDanada }[tipo](k);
    case 'registro': return ERRORES.registro(tipo, k, r.registro, r.campo);
    case 'largo': return ERRORES.largo(tipo, k, r.registro, r.campo, r.max);
    default: return { crudo: MSG.crudoInvalido, registros: MSG.registrosInvalido, copia: NO_LEIDA }[tipo];
  }
}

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
 * Checks a file's text whole before anything is written, as the host checks the bytes it is sent:
 * the raw export or an automatic copy (`formato` "crudo": every "raruzu_" member a stored text) or
 * the record export ("registros": every member a value, the PIN as its text). Each value is held
 * to its key's declared shape (formas.js). Answers { rechazo } (see mensajeRechazo), or the file's
 * `fecha` and its `entradas` in file order: { key, texto, valor?, comoTexto? } with the text to store.
 */
export function revisarTexto(texto, formato, reglas = REGLAS) {
  const formatoMalo = { rechazo: { motivo: 'formato' } };
  const doc = decodificar(texto);
  if (!esObjeto(doc) || !esObjeto(doc.data)) return formatoMalo;
  if (formato === 'registros' && doc.app !== APP_REGISTROS) return formatoMalo;
  const miembros = Object.entries(doc.data);
  if (!miembros.every(([k]) => bienFormado(k))) return formatoMalo;
  if (formato === 'crudo' && !miembros.every(([k, v]) => !esClave(k) || typeof v === 'string')) return formatoMalo;
  const danada = (clave) => ({ rechazo: { motivo: 'danada', clave } });
  const largo = (clave) => ({ rechazo: { motivo: 'largo', clave, max: reglas.otros } });
  const conForma = (k) => Object.prototype.hasOwnProperty.call(reglas.formas, k);
  const entradas = [];
  for (const [key, v] of miembros) {
    if (!esClave(key)) continue;
    let entrada;
    if (formato === 'crudo') {
      if (!bienFormado(v)) return danada(key);
      if (conForma(key)) {
        const valor = decodificar(v);
        if (valor === undefined) return danada(key);
        const r = revisarValor(key, valor, reglas);
        if (r) return { rechazo: r };
        entrada = { key, texto: v, valor };
      } else {
        if (v.length > reglas.otros) return largo(key);
        entrada = { key, texto: v };
      }
    } else {
      if (v === null) continue;
      if (reglas.comoTexto.includes(key)) {
        // A PIN that is not a text is left out, so an odd file cannot lock the owner out.
        if (typeof v !== 'string') continue;
        if (!bienFormado(v)) return danada(key);
        if (v.length > reglas.otros) return largo(key);
        entrada = { key, texto: v, valor: v, comoTexto: true };
      } else {
        const r = revisarValor(key, v, reglas);
        if (r) return { rechazo: r };
        entrada = { key, texto: JSON.stringify(v), valor: v };
      }
    }
    if (entradas.length >= reglas.claves) return { rechazo: { motivo: 'claves', max: reglas.claves } };
    entradas.push(entrada);
  }
  return { fecha: doc.fecha, entradas };
}

/**
 * The record import's check of a file's text: null when it is not a record export; { error } with
 * the message when a record cannot be taken; otherwise the file's `fecha` and the writes in file
 * order: { key, valor, comoTexto } where `comoTexto` marks the PIN, stored as its text.
 */
export function leerRespaldoRegistros(texto) {
  const r = revisarTexto(texto, 'registros');
  if (r.rechazo) return r.rechazo.motivo === 'formato' ? null : { error: mensajeRechazo(r.rechazo, 'registros') };
  return { fecha: r.fecha, escrituras: r.entradas.map(({ key, valor, comoTexto }) => ({ key, valor, comoTexto: !!comoTexto })) };
}

/** The texts a record import stores: each value encoded, the PIN as it is. */
export function textosDeEscrituras(escrituras) {
  const textos = {};
  for (const { key, valor, comoTexto } of escrituras) textos[key] = comoTexto ? valor : JSON.stringify(valor);
  return textos;
}

/** The raw import's check: { pares } (the [key, text] pairs to store as they are), or { error } with the message to show. */
export function leerRespaldoCrudo(texto) {
  const r = revisarTexto(texto, 'crudo');
  if (r.rechazo) return { error: mensajeRechazo(r.rechazo, 'crudo') };
  return { pares: r.entradas.map(({ key, texto: t }) => [key, t]) };
}

/**
 * The question before a record import, with the file's date as day/month/year; `pin` when the
 * file brings another owner PIN, which it then says.
 */
export function preguntaRestaurar(fecha, { pin = false } = {}) {
  const ts = typeof fecha === 'string' || typeof fecha === 'number' ? new Date(fecha).getTime() : NaN;
  const dia = Number.isFinite(ts) ? fechaCorta(ts) : '(fecha desconocida)';
  return `Esto reemplaza los datos actuales por los del respaldo del ${dia}.${pin ? ` ${MSG.otroPin}` : ''} ¿Continuar?`;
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
