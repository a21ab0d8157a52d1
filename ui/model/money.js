// Money is a double of US dollars, stored unrounded; only these helpers round, for display.

/**
 * The money and number format of every screen and receipt: two decimals rounded from the exact
 * binary value (a true half goes away from zero), "." between groups of three and "." as the
 * decimal point. 1234.5 → "1.234.50".
 */
export function fmt(value) {
  let n = !value ? 0 : Number(value);
  if (!Number.isFinite(n)) n = 0;
  const neg = n < 0;
  // toFixed picks the nearest hundredth of the exact stored value and, on a true tie, the larger
  // magnitude; the sign is handled apart so negatives mirror positives.
  const abs = Math.abs(n);
  // Beyond 1e21 toFixed switches to exponent notation; such doubles are whole numbers anyway.
  const fixed = abs < 1e21 ? abs.toFixed(2) : `${BigInt(abs)}.00`;
  const [ent, dec] = fixed.split('.');
  const grupos = ent.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return `${neg ? '-' : ''}${grupos}.${dec}`;
}

/** The receipts' name for the same format. */
export const rf = fmt;

/** Any stored value as a number, 0 when it does not convert (numbers, numeric texts). */
export function num(x) {
  const n = Number(x);
  return Number.isFinite(n) ? n : 0;
}

export const usd = (x) => `$${fmt(x)}`;
export const menosUsd = (x) => `-$${fmt(x)}`;
export const bs = (x, rate) => `Bs ${fmt(num(x) * num(rate))}`;
export const pct = (x) => `${fmt(x)}%`;

export const PAY = {
  pm: { name: 'Pago Móvil', icon: 'phone', color: '#2ED8A3' },
  pdv: { name: 'Punto de venta', icon: 'card', color: '#0984E3' },
  zelle: { name: 'Zelle', icon: 'banknote', color: '#6C5CE7' },
  binance: { name: 'Binance', icon: 'coin', color: '#F0B90B' },
  efectivo: { name: 'Efectivo $', icon: 'dollar', color: '#00B894' },
};
export const PAY_KEYS = Object.keys(PAY);

/** The visible name of a stored method key; unknown keys show as themselves. */
export function payName(key) {
  return Object.prototype.hasOwnProperty.call(PAY, key) ? PAY[key].name : String(key);
}

export const BCV_DEFECTO = 92.47;

/** The process-wide rate, read once from the store when the document loads (store/tasa.js). */
export let BCV = BCV_DEFECTO;

/** Sets the process-wide rate; anything but a positive finite number gives the default. */
export function fijarBcv(valor) {
  const v = Number(valor);
  BCV = Number.isFinite(v) && v > 0 ? v : BCV_DEFECTO;
  return BCV;
}

/** The bolívar factor of the receipts: the rate, or 1 when it is 0 or missing. */
export function factorBs(rate) {
  const r = num(rate);
  return r === 0 ? 1 : r;
}
