// Reading sale records: the helpers every result screen shares.
import { num } from './money.js';
import { EMOJI_DEFECTO } from './catalogo.js';

/** The sale number shown to users: the last five characters of the id. */
export function nroVenta(id) {
  return String(id).slice(-5);
}

export function unidadesVenta(v) {
  return (v && Array.isArray(v.items) ? v.items : []).reduce((s, it) => s + num(it.qty), 0);
}

export function nItemsTxt(n) {
  return `${n} prenda${n === 1 ? '' : 's'}`;
}

/**
 * Money taken per method over the given sales, walked in the order given: a split sale adds each
 * part to its method, any other sale its whole total. Methods appear in order of first use.
 * Returns [{ key, monto }].
 */
export function totalesPorMetodo(ventas) {
  const map = new Map();
  const add = (k, m) => map.set(k, (map.get(k) || 0) + num(m));
  for (const v of ventas) {
    if (Array.isArray(v.pagos) && v.pagos.length > 0) {
      for (const p of v.pagos) add(p.m, p.monto);
    } else {
      add(v.method, v.total);
    }
  }
  return [...map].map(([key, monto]) => ({ key, monto }));
}

// Keys that read as array indexes (whole numbers 0 … 2^32 − 2) are held first, ascending, then
// every other key in the order first seen: the order ties keep when the ranking is sorted.
function esIndice(k) {
  return /^(0|[1-9]\d*)$/.test(k) && Number(k) <= 4294967294;
}

/**
 * Groups the lines of the given sales by product (or by line name when a line has no product),
 * with the product's current name and emoji, or the line's own name and the default emoji when the
 * product is gone. Each group: { n, emoji, q (units), v (revenue at list price) }, in the holding
 * order described above (not yet sorted).
 */
export function agruparProductos(ventas, productos) {
  const porId = new Map((productos || []).map((p) => [String(p.id), p]));
  const grupos = new Map();
  for (const venta of ventas) {
    for (const it of venta.items || []) {
      const key = String(it.productId != null ? it.productId : it.name);
      let g = grupos.get(key);
      if (!g) {
        const p = it.productId != null ? porId.get(String(it.productId)) : undefined;
        g = p ? { n: p.name, emoji: p.emoji || EMOJI_DEFECTO, q: 0, v: 0 }
          : { n: it.name, emoji: EMOJI_DEFECTO, q: 0, v: 0 };
        grupos.set(key, g);
      }
      g.q += num(it.qty);
      g.v += num(it.price) * num(it.qty);
    }
  }
  const keys = [...grupos.keys()];
  const indices = keys.filter(esIndice).sort((a, b) => Number(a) - Number(b));
  const otras = keys.filter((k) => !esIndice(k));
  return [...indices, ...otras].map((k) => grupos.get(k));
}

/** The best sellers by units (stable: ties keep the holding order). */
export function masVendidos(ventas, productos, max = 5) {
  return agruparProductos(ventas, productos).sort((a, b) => b.q - a.q).slice(0, max);
}

/** The products that brought in most (stable: ties keep the holding order). */
export function masIngresos(ventas, productos, max = 5) {
  return agruparProductos(ventas, productos).sort((a, b) => b.v - a.v).slice(0, max);
}
