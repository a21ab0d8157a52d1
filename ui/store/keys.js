// The one catalogue of stored keys and their defaults. Every screen imports its key from here.
import { productosIniciales } from '../model/catalogo.js';

export const VELK_PREFIX = 'raruzu_';

export const K = {
  theme: 'raruzu_theme',
  productos: 'raruzu_productos',
  ventas: 'raruzu_ventas',
  gastos: 'raruzu_gastos',
  bcv: 'raruzu_bcv',
  taxcfg: 'raruzu_taxcfg',
  empaque: 'raruzu_empaque',
  perfil: 'raruzu_perfil',
  devoluciones: 'raruzu_devoluciones',
  pin: 'raruzu_pin',
  gastosfijos: 'raruzu_gastosfijos',
  finanzas: 'raruzu_finanzas',
  cierres: 'raruzu_cierres',
  impresora: 'raruzu_impresora',
};

/** How the owner calls each key's data in messages. */
export const NOMBRES = {
  [K.theme]: 'el tema', [K.productos]: 'el inventario', [K.ventas]: 'las ventas', [K.gastos]: 'los gastos',
  [K.bcv]: 'la tasa BCV', [K.taxcfg]: 'los impuestos', [K.empaque]: 'la bolsa/delivery', [K.perfil]: 'el perfil',
  [K.devoluciones]: 'las devoluciones', [K.pin]: 'el PIN', [K.gastosfijos]: 'los gastos fijos',
  [K.finanzas]: 'las finanzas', [K.cierres]: 'los cierres', [K.impresora]: 'la impresora de recibos',
};
export const nombreDe = (k) => (Object.prototype.hasOwnProperty.call(NOMBRES, k) ? NOMBRES[k] : k);
/** "de las ventas", "del inventario". */
export const deNombre = (k) => {
  const n = nombreDe(k);
  return n.startsWith('el ') ? `del ${n.slice(3)}` : `de ${n}`;
};

// Functions, so each reader gets its own fresh copy of a default record.
const DEFAULTS = {
  [K.theme]: () => 'dark',
  [K.productos]: productosIniciales,
  [K.ventas]: () => [],
  [K.gastos]: () => [],
  [K.bcv]: () => 92.47,
  [K.taxcfg]: () => ({ ivaPct: 16, ivaOn: false, servPct: 10, servOn: false }),
  [K.empaque]: () => ({ modo: 'cobrar', precio: 0.5 }),
  [K.perfil]: () => ({ nombre: '', rif: '', tel: '', dir: '', ig: '', logo: '' }),
  [K.devoluciones]: () => [],
  [K.gastosfijos]: () => [],
  [K.finanzas]: () => ({ margenManual: null, semaforo: { amarillo: 25, verde: 40 } }),
  [K.cierres]: () => [],
  // The receipt printer: its name as the system lists it ('' prints through the system's dialog)
  // and the roll's width in mm.
  [K.impresora]: () => ({ nombre: '', rollo: 80 }),
};

/** The default of a catalogued key (a fresh value each call); undefined for the PIN. */
export function defaultOf(key) {
  const f = DEFAULTS[key];
  return f ? f() : undefined;
}

const esObjeto = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);

/**
 * Deepest nesting a stored record may have. Real records nest four levels (list, record, variants
 * or lines, one entry); a value nested far deeper may decode but can no longer be encoded again,
 * and the screens write every record back whole.
 */
export const PROFUNDIDAD_MAX = 32;

/** Whether no list or record inside `v` lies deeper than `max` levels; iterative, so any depth is safe to ask. */
function profundidadOk(v, max = PROFUNDIDAD_MAX) {
  const pila = [[v, 1]];
  while (pila.length) {
    const [x, d] = pila.pop();
    if (x === null || typeof x !== 'object') continue;
    if (d > max) return false;
    for (const hijo of Array.isArray(x) ? x : Object.values(x)) {
      if (hijo !== null && typeof hijo === 'object') pila.push([hijo, d + 1]);
    }
  }
  return true;
}

/**
 * Whether a value may stand under a key (what the store reads, what an import writes). A catalogued record must have the kind of
 * its default (a list of records, a record, a number, a text): the screens read it without checks,
 * and a list of the wrong kind would stop every start of the program. Any value must be shallow
 * enough to be encoded again. Keys outside the catalogue are kept as data.
 */
export function registroValido(key, valor) {
  if (!profundidadOk(valor)) return false;
  const def = defaultOf(key);
  if (def === undefined) return true;
  if (Array.isArray(def)) return Array.isArray(valor) && valor.every(esObjeto);
  if (esObjeto(def)) return esObjeto(valor);
  if (typeof def === 'number') return typeof valor === 'number' && Number.isFinite(valor);
  return typeof valor === typeof def;
}
