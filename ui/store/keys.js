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
};

/** The default of a catalogued key (a fresh value each call); undefined for the PIN. */
export function defaultOf(key) {
  const f = DEFAULTS[key];
  return f ? f() : undefined;
}
