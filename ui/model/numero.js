// How every number the user types is read: prices, costs, amounts, discounts, percentages, stock
// and the rate. One reading for all of them, so "2,5" means two and a half in every field.
//
// - "," or "." is the decimal mark ("2,5" and "2.5" are the same number);
// - a number written with group separators ("1.234,50", "1,234.5", "1 234") is refused rather
//   than guessed: it reads one way in Caracas and another in Miami;
// - anything else that is not a plain number ("12abc", "1e308", "0x10") is refused;
// - each kind of field has a sane upper bound, so no typed figure can grow into an amount that
//   prints as 0 or is stored as null.
import { fmt } from './money.js';

const miles = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '.');

/**
 * The kinds of number field. `max` is the largest value accepted; `positivo` refuses 0;
 * `entero` reads the number as whole units (decimals dropped, below 0 counts as 0: a stock).
 * `eco` writes what was understood, `tope` the refusal beyond `max`.
 */
export const CAMPOS = {
  dinero: {
    max: 1_000_000,
    eco: (n) => `$${fmt(n)}`,
    tope: () => 'Monto demasiado alto: el máximo es $1.000.000.00.',
  },
  bolivares: {
    max: 1_000_000_000,
    eco: (n) => `Bs ${fmt(n)}`,
    tope: () => 'Monto demasiado alto: el máximo es Bs 1.000.000.000.00.',
  },
  porcentaje: {
    max: 100,
    eco: (n) => `${fmt(n)}%`,
    tope: () => 'Porcentaje demasiado alto: el máximo es 100%.',
  },
  unidades: {
    max: 100_000,
    entero: true,
    eco: (n) => miles(n),
    tope: () => `Cantidad demasiado alta: el máximo es ${miles(100_000)}.`,
  },
  tasa: {
    max: 1_000_000,
    positivo: true,
    eco: (n) => `Bs ${fmt(n)}`,
    tope: () => 'Tasa demasiado alta: el máximo es Bs 1.000.000.00 por $.',
  },
};

export const MSG_NUMERO = {
  noNumero: 'Escribe solo el número, con coma o punto para los decimales (ej: 2,5).',
  miles: 'Escríbelo sin separador de miles (ej: 1234,50).',
  negativo: 'No puede ser negativo.',
  cero: 'Tiene que ser mayor que 0.',
};

const PLANO = /^(-?)(\d*)(?:[.,](\d*))?$/;
const CON_GRUPOS = /^-?[\d.,' \u00A0]+$/;

/**
 * Reads a typed text (or a stored number) for a kind of field. Answers
 * { vacio, valor, error, eco }:
 * - an empty text: vacio true, valor 0;
 * - a number: valor (finite, within the bounds), and eco, the figure as the screens will show it,
 *   when the text needed reading (a decimal comma, a point that could be a thousands mark, or a
 *   stock whose decimals or sign were dropped);
 * - anything else: valor null and error, the Spanish message to show under the field.
 */
export function leerCampo(texto, tipo = 'dinero') {
  const c = CAMPOS[tipo] || CAMPOS.dinero;
  let n;
  let marca = false;
  if (typeof texto === 'number') {
    if (!Number.isFinite(texto)) return { vacio: false, valor: null, error: MSG_NUMERO.noNumero, eco: null };
    n = texto;
  } else {
    const t = String(texto ?? '').trim();
    if (t === '') return { vacio: true, valor: 0, error: null, eco: null };
    const m = PLANO.exec(t);
    if (!m || (m[2] === '' && !m[3])) {
      const error = CON_GRUPOS.test(t) && /\d/.test(t) ? MSG_NUMERO.miles : MSG_NUMERO.noNumero;
      return { vacio: false, valor: null, error, eco: null };
    }
    // Worth saying what was understood: a decimal comma, or a point before exactly three digits
    // ("1.234", which many here write for a thousand). "2.5" needs no words.
    marca = t.includes(',') || /\.\d{3}$/.test(t);
    n = Number(`${m[1]}${m[2] || '0'}.${m[3] || '0'}`);
  }
  let valor = n;
  if (c.entero) {
    valor = Math.max(0, Math.trunc(n)) + 0;
  } else if (n < 0) {
    return { vacio: false, valor: null, error: MSG_NUMERO.negativo, eco: null };
  }
  if (valor > c.max) return { vacio: false, valor: null, error: c.tope(), eco: null };
  if (c.positivo && !(valor > 0)) return { vacio: false, valor: null, error: MSG_NUMERO.cero, eco: null };
  const eco = marca || valor !== n ? c.eco(valor) : null;
  return { vacio: false, valor, error: null, eco };
}

/** The value of a typed text, 0 when it is empty or refused (a refused text never counts). */
export function valorCampo(texto, tipo = 'dinero') {
  const r = leerCampo(texto, tipo);
  return r.valor ?? 0;
}

/** Whether a typed text is refused (an empty one is not). */
export const campoInvalido = (texto, tipo = 'dinero') => leerCampo(texto, tipo).error !== null;

/**
 * An amount read from a stored record. Missing (undefined) counts as 0, as every reader of the
 * records treats it; a number or numeric text gives its value; anything else (null, which is how
 * an infinite sum is stored, NaN, a word) is damaged, and readers must show it as such.
 */
export function montoGuardado(x) {
  if (x === undefined) return { ok: true, valor: 0 };
  const n = typeof x === 'number' ? x : typeof x === 'string' && x.trim() !== '' ? Number(x) : NaN;
  return Number.isFinite(n) ? { ok: true, valor: n } : { ok: false, valor: 0 };
}

export const montoDanado = (x) => !montoGuardado(x).ok;

/** What a damaged stored amount shows instead of a figure. */
export const TXT_DANADO = '⚠️ monto dañado';
