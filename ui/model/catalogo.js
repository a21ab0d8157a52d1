// Products, their size/colour variants, the fixed vocabularies and the stock helpers.
import { reemplazo } from './listas.js';

export const CATS = ['Vestidos', 'Pantalones', 'Tops', 'Calzado', 'Ropa interior', 'Deportivo',
  'Accesorios', 'Niños', 'Otros'];

export const EMOJIS = ['👗', '👕', '👔', '👚', '🧥', '👖', '🩳', '🩱', '👙', '🧦', '🧤', '🧣', '👛',
  '👜', '🎒', '👝', '👠', '👡', '👢', '👟', '👞', '🥾', '🩴', '👒', '🎩', '🧢', '👑', '💍', '👓',
  '\u{1F576}\uFE0F', '⌚', '🌂', '🎀', '\u{1F6CD}\uFE0F'];

export const EMOJI_DEFECTO = '👕';

export const TALLAS_ROPA = ['XS', 'S', 'M', 'L', 'XL', 'XXL'];
export const TALLAS_CALZ = ['35', '36', '37', '38', '39', '40', '41', '42', '43', '44'];

export const ORIGENES = ['Raruzu', 'Delivery'];
export const ORIGEN_ICONO = { Raruzu: '🏪', Delivery: '🛵' };

/** Threshold (units) at and below which a product needs restocking. */
export const STOCK_BAJO = 3;

const v = (talla, color, stock) => ({ talla, color, stock });

export const PRODUCTOS_INIT = [
  { id: 1, name: 'Vestido midi floral', cat: 'Vestidos', emoji: '👗', cost: 9, price: 22,
    variants: [v('S', 'Rosa', 0), v('M', 'Rosa', 3), v('L', 'Rosa', 2)] },
  { id: 2, name: 'Jean mom fit', cat: 'Pantalones', emoji: '👖', cost: 11, price: 26,
    variants: [v('28', 'Azul', 4), v('30', 'Azul', 2), v('32', 'Azul', 0)] },
  { id: 3, name: 'Franela oversize', cat: 'Tops', emoji: '👕', cost: 5, price: 13,
    variants: [v('S', 'Beige', 5), v('M', 'Beige', 6), v('L', 'Beige', 1), v('XL', 'Beige', 3)] },
  { id: 4, name: 'Tacones nude', cat: 'Calzado', emoji: '👠', cost: 14, price: 32,
    variants: [v('36', 'Nude', 1), v('37', 'Nude', 2), v('38', 'Nude', 0), v('39', 'Nude', 1)] },
  { id: 5, name: 'Cartera bandolera', cat: 'Accesorios', emoji: '👜', cost: 8, price: 19,
    variants: [v('Único', 'Marrón', 4)] },
  { id: 6, name: 'Camisa manga larga', cat: 'Tops', emoji: '👔', cost: 7, price: 18,
    variants: [v('S', 'Blanco', 3), v('M', 'Blanco', 4), v('L', 'Blanco', 2)] },
  { id: 7, name: 'Zapato deportivo', cat: 'Calzado', emoji: '👟', cost: 16, price: 38, codigo: '7591234017',
    variants: [v('38', 'Negro', 2), v('40', 'Negro', 3), v('42', 'Negro', 1)] },
];

/** A fresh copy of the starting catalogue, so nobody mutates the shared table. */
export const productosIniciales = () => structuredClone(PRODUCTOS_INIT);

/** A value as a number, 0 when it does not convert. */
export function n0(x) {
  const n = Number(x);
  return Number.isFinite(n) ? n : 0;
}

export function stockOf(p) {
  if (!p || !Array.isArray(p.variants)) return 0;
  return p.variants.reduce((s, x) => s + n0(x && x.stock), 0);
}

export function tieneColor(color) {
  return color != null && color !== '' && color !== '—';
}

export function vLabel(x) {
  return tieneColor(x.color) ? `${x.talla} · ${x.color}` : String(x.talla);
}

export function invValor(list, campo) {
  return (list || []).reduce((s, p) => s + stockOf(p) * n0(p[campo]), 0);
}

/** Categories that at least one product uses, in the order of CATS. */
export function catsEnUso(productos) {
  const usadas = new Set((productos || []).map((p) => p.cat));
  return CATS.filter((c) => usadas.has(c));
}

/**
 * The change to the catalogue (see listas.js) that moves the stock of the variants named by some
 * lines: each variant of a product takes the first line of that product with exactly its talla
 * and color, and its stock becomes cambio(stock as a number, line). Only the products with a line
 * are replaced; their variants without a line stay the same objects. Used to sell (lower) and to
 * return (raise) units.
 */
export function cambioDeStock(productos, lineas, cambio) {
  const at = [];
  const rows = [];
  productos.forEach((p, i) => {
    const suyas = lineas.filter((l) => l.productId === p.id);
    if (suyas.length === 0 || !Array.isArray(p.variants)) return;
    at.push(i);
    rows.push({
      ...p,
      variants: p.variants.map((x) => {
        const l = suyas.find((it) => it.talla === x.talla && it.color === x.color);
        return l ? { ...x, stock: cambio(n0(x.stock), l) } : x;
      }),
    });
  });
  return reemplazo(at, rows);
}

/**
 * The catalogue with the stocks the host now holds for some variants ([{ at, variante, stock }],
 * `at` a position in `base`, the catalogue as the host held it before). Each product is found in
 * `productos` as that very record or one with its id; only the products changed are replaced.
 */
export function conStocks(productos, base, cambios) {
  const porProducto = new Map();
  for (const c of cambios || []) {
    if (!base[c.at]) continue;
    if (!porProducto.has(c.at)) porProducto.set(c.at, new Map());
    porProducto.get(c.at).set(c.variante, c.stock);
  }
  if (porProducto.size === 0) return productos;
  const out = productos.slice();
  for (const [at, stocks] of porProducto) {
    const p = base[at];
    const i = productos === base ? at : productos.findIndex((x) => x === p || (x && x.id === p.id));
    if (i < 0 || !Array.isArray(out[i].variants)) continue;
    out[i] = { ...out[i], variants: out[i].variants.map((x, j) => (stocks.has(j) ? { ...x, stock: stocks.get(j) } : x)) };
  }
  return out;
}

