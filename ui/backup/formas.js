// What an imported file may hold, declared once: the shape of every stored key (its records and
// their fields, with the kind of each) and the bounds the screens can hold with room to spare on a
// shop's PC. The host checks every record of a file against this declaration before it writes
// anything (it knows no field of its own); without the host, revisarValor below applies the very
// same rules. Requirements stay few on purpose (a product has variants; amounts, where present,
// are finite numbers; every text is bounded): the program's own files, of any age, must pass.
import { K } from '../store/keys.js';

/** Longest text anywhere a shape does not say otherwise (UTF-16 units, as `length` counts). */
export const TEXTO_MAX = 2000;
/** Longest stored text of a key without a shape (the PIN's hash, keys nobody reads). */
export const OTROS_MAX = 1_000_000;
/** Most keys a file may bring. */
export const CLAVES_MAX = 1000;
/** Deepest nesting of a value; real records nest four levels. */
export const PROFUNDIDAD_MAX = 32;

/** Bounds of the texts the owner types, also the editors' own limits. */
export const LARGO = Object.freeze({
  nombre: 500, categoria: 100, emoji: 50, codigo: 200, talla: 100, color: 100, descripcion: 500,
  perfil: 500, metodo: 50, foto: 4_000_000,
});

/**
 * Most records each list may bring: far above what a store of many years holds (500,000 sales are
 * 27 years at 50 a day), and what the page holds with room to spare on a 4 GB PC: a loaded sale
 * takes about 440 bytes of the page's heap (measured in Chromium at 91,250, 250,000 and 500,000
 * sales) and the window's processes grow by about 1.1 KB a sale in all, so 500,000 sales are
 * about half a gigabyte. The file's own limit (300 MB) bounds the rest.
 */
export const MAX_REGISTROS = Object.freeze({
  [K.productos]: 50000, [K.ventas]: 500000, [K.gastos]: 200000, [K.gastosfijos]: 10000,
  [K.devoluciones]: 200000, [K.cierres]: 100000,
});

const texto = (max = 0, extra = {}) => ({ tipo: 'texto', ...(max ? { max } : {}), ...extra });
const numero = (extra = {}) => ({ tipo: 'numero', ...extra });
const booleano = { tipo: 'booleano', opcional: true };
const cualquiera = { tipo: 'cualquiera', opcional: true };
const opcional = (forma) => ({ ...forma, opcional: true });
const registro = (campos, extra = {}) => ({ tipo: 'registro', campos, ...extra });
const lista = (de, extra = {}) => ({ tipo: 'lista', de, ...extra });

const MONTO = numero({ opcional: true });

/** A line of a sale, and of a return (which keeps the sale's lines). */
/** Most lines a sale (or a return) may have. */
const LINEAS_MAX = 1000;

const LINEA = registro({
  productId: numero({ opcional: true }), talla: opcional(texto(LARGO.talla)), color: opcional(texto(LARGO.color)),
  name: opcional(texto(LARGO.nombre + LARGO.talla + LARGO.color + 10)), emoji: opcional(texto(LARGO.emoji)),
  qty: MONTO, price: MONTO, cost: MONTO,
});

const PAGO = registro({ m: opcional(texto(LARGO.metodo)), monto: MONTO });

export const FORMAS = Object.freeze({
  [K.productos]: lista(registro({
    id: numero(), name: texto(LARGO.nombre), cat: opcional(texto(LARGO.categoria)), emoji: opcional(texto(LARGO.emoji)),
    img: opcional(texto(LARGO.foto)), codigo: opcional(texto(LARGO.codigo)), cost: MONTO, price: MONTO,
    variants: lista(registro({ talla: texto(LARGO.talla), color: opcional(texto(LARGO.color)), stock: MONTO }), { min: 1 }),
  }), { max: MAX_REGISTROS[K.productos] }),
  [K.ventas]: lista(registro({
    id: MONTO, ts: MONTO, items: opcional(lista(LINEA, { max: LINEAS_MAX })), total: MONTO, cost: MONTO,
    method: opcional(texto(LARGO.metodo)),
    pagos: opcional(lista(PAGO, { nulo: true })), origen: opcional(texto(LARGO.metodo)), subtotal: MONTO, descuento: MONTO,
    iva: MONTO, empaque: MONTO, bcv: MONTO, devuelta: booleano, devueltaTs: MONTO,
  }), { max: MAX_REGISTROS[K.ventas] }),
  [K.gastos]: lista(registro({
    id: MONTO, ts: MONTO, desc: opcional(texto(LARGO.descripcion)), monto: MONTO, method: opcional(texto(LARGO.metodo)),
    fijoId: MONTO, mesKey: opcional(texto(LARGO.metodo)),
  }), { max: MAX_REGISTROS[K.gastos] }),
  [K.gastosfijos]: lista(registro({ id: MONTO, desc: opcional(texto(LARGO.descripcion)), monto: MONTO }),
    { max: MAX_REGISTROS[K.gastosfijos] }),
  [K.devoluciones]: lista(registro({
    id: MONTO, ts: MONTO, ventaId: MONTO, total: MONTO, items: opcional(lista(LINEA, { max: LINEAS_MAX })),
  }), { max: MAX_REGISTROS[K.devoluciones] }),
  [K.cierres]: lista(registro({
    id: MONTO, ts: MONTO, dia: opcional(texto(LARGO.metodo)), fecha: opcional(texto(LARGO.perfil)), tVentas: MONTO, tSub: MONTO,
    tIva: MONTO, tServ: MONTO, tCogs: MONTO, tDevol: MONTO, gFunc: MONTO, neta: MONTO, nComandas: MONTO,
    porMetodo: opcional(lista(registro({ name: opcional(texto(LARGO.perfil)), monto: MONTO }))),
  }), { max: MAX_REGISTROS[K.cierres] }),
  [K.perfil]: registro({
    nombre: opcional(texto(LARGO.perfil)), rif: opcional(texto(LARGO.perfil)), tel: opcional(texto(LARGO.perfil)),
    dir: opcional(texto(LARGO.perfil)), ig: opcional(texto(LARGO.perfil)), logo: opcional(texto(LARGO.foto)),
  }),
  [K.taxcfg]: registro({ ivaPct: MONTO, ivaOn: booleano, servPct: MONTO, servOn: booleano }),
  [K.empaque]: registro({ modo: opcional(texto(LARGO.metodo)), precio: cualquiera }),
  [K.finanzas]: registro({ margenManual: cualquiera, semaforo: opcional(registro({ amarillo: cualquiera, verde: cualquiera })) }),
  [K.bcv]: numero(),
  [K.theme]: texto(LARGO.metodo),
  [K.impresora]: registro({ nombre: opcional(texto(LARGO.perfil)), rollo: MONTO }),
});

/** The whole declaration, as the host takes it with each import. */
export const REGLAS = Object.freeze({
  profundidad: PROFUNDIDAD_MAX, texto: TEXTO_MAX, claves: CLAVES_MAX, otros: OTROS_MAX, momento: 'ts',
  comoTexto: [K.pin], formas: FORMAS,
});

/** Where a fault stood in a value: its fields joined by ".", list places as "[i]". */
const caminoDe = (partes) => partes.reduce((s, p) => (p.startsWith('[') || s === '' ? s + p : `${s}.${p}`), '');

/** Whether a text holds only whole characters (no half of a UTF-16 pair): what UTF-8 can hold. */
export const bienFormado = (s) => (typeof s.isWellFormed === 'function' ? s.isWellFormed()
  : !/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(s));

const TIPO_DE = (v) => {
  if (v === null) return 'nulo';
  if (Array.isArray(v)) return 'lista';
  if (typeof v === 'object') return 'registro';
  if (typeof v === 'string') return 'texto';
  if (typeof v === 'number') return 'numero';
  if (typeof v === 'boolean') return 'booleano';
  return 'otro';
};

/**
 * Checks one value against its shape (none: any value), as the host does: the first fault in the
 * value's own order, as { falla: 'forma' | 'largo' | 'hondo', camino: [...], max? }, or null.
 * `camino` is where the value stands (grown and shrunk on the way; copied only for a fault).
 */
function revisar(v, forma, reglas, profundidad, camino) {
  const f = forma && forma.tipo !== 'cualquiera' ? forma : null;
  const falla = (que, max) => (max ? { falla: que, camino: [...camino], max } : { falla: que, camino: [...camino] });
  const tipo = TIPO_DE(v);
  if (tipo === 'nulo') return f && !f.nulo ? falla('forma') : null;
  if (f && f.tipo !== tipo) return falla('forma');
  if (tipo === 'texto') {
    if (!bienFormado(v)) return falla('hondo');
    const max = (f && f.max) || reglas.texto;
    return v.length > max ? falla('largo', max) : null;
  }
  if (tipo === 'numero') return f && !Number.isFinite(v) ? falla('forma') : null;
  if (tipo === 'lista') {
    if (profundidad + 1 > reglas.profundidad) return falla('hondo');
    const de = f && f.de ? f.de : null;
    for (let i = 0; i < v.length; i++) {
      camino.push(`[${i}]`);
      const r = revisar(v[i], de, reglas, profundidad + 1, camino);
      camino.pop();
      if (r) return r;
    }
    if (f && ((f.max && v.length > f.max) || v.length < (f.min || 0))) return falla('forma');
    return null;
  }
  if (tipo === 'registro') {
    if (profundidad + 1 > reglas.profundidad) return falla('hondo');
    const campos = (f && f.campos) || {};
    for (const nombre in v) {
      if (!Object.prototype.hasOwnProperty.call(v, nombre)) continue;
      if (!bienFormado(nombre)) return falla('hondo');
      if (nombre.length > reglas.texto) return falla('largo', reglas.texto);
      const campo = Object.prototype.hasOwnProperty.call(campos, nombre) ? campos[nombre] : null;
      camino.push(nombre);
      const r = revisar(v[nombre], campo, reglas, profundidad + 1, camino);
      camino.pop();
      if (r) return r;
    }
    for (const nombre in campos) {
      if (!campos[nombre].opcional && !Object.prototype.hasOwnProperty.call(v, nombre)) {
        camino.push(nombre);
        const r = falla('forma');
        camino.pop();
        return r;
      }
    }
  }
  return null;
}

/**
 * The refusal of a key's value against the declaration (see the host's import_refusal), or null
 * when it may be written: { motivo: 'danada' | 'registro' | 'largo' | 'demasiados', clave, ... }.
 */
export function revisarValor(clave, valor, reglas = REGLAS) {
  const forma = Object.prototype.hasOwnProperty.call(reglas.formas, clave) ? reglas.formas[clave] : null;
  const aRechazo = (r, registro) => {
    if (r.falla === 'hondo' || (r.falla === 'forma' && registro === undefined && r.camino.length === 0)) {
      return { motivo: 'danada', clave };
    }
    const out = { motivo: r.falla === 'largo' ? 'largo' : 'registro', clave };
    if (registro !== undefined) out.registro = registro;
    const campo = caminoDe(r.camino);
    if (campo) out.campo = campo;
    if (r.max) out.max = r.max;
    return out;
  };
  if (forma && forma.tipo === 'lista') {
    if (!Array.isArray(valor)) return { motivo: 'danada', clave };
    const max = forma.max || 0;
    for (let i = 0; i < valor.length && (!max || i < max); i++) {
      const r = revisar(valor[i], forma.de, reglas, 1, []);
      if (r) return aRechazo(r, i);
    }
    if (max && valor.length > max) return { motivo: 'demasiados', clave, n: valor.length, max };
    if (valor.length < (forma.min || 0)) return { motivo: 'danada', clave };
    return null;
  }
  const r = revisar(valor, forma, reglas, 0, []);
  return r ? aRechazo(r) : null;
}
