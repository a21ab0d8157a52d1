// The cart of the sale screen: which products are listed, what a scan does, and how lines change.
// Every function returns a new value and leaves its inputs untouched.
import { catsEnUso, n0 } from '../model/catalogo.js';
import { coincide, palabras, porCodigo } from '../model/busqueda.js';
import { montoDanado } from '../model/numero.js';

export const TODAS = 'Todas';

/** The cart key of a product's variant: id|talla|color (1|M|Rosa). */
export function claveLinea(producto, variante) {
  return `${producto.id}|${variante.talla}|${variante.color}`;
}

/** Units of a key already in the cart, 0 when it has no line. */
export function qtyEnCarrito(cart, key) {
  const l = cart.find((x) => x.key === key);
  return l ? l.qty : 0;
}

/** Units of a variant still free to add: its stock minus what the cart already holds. */
export function libres(cart, producto, variante) {
  return n0(variante.stock) - qtyEnCarrito(cart, claveLinea(producto, variante));
}

export function unidadesCarrito(cart) {
  return cart.reduce((s, l) => s + l.qty, 0);
}

/**
 * Adds one unit of a variant. Beyond the variant's stock nothing changes (the same cart comes back);
 * a new line keeps the product's price and cost of this moment and the stock as its maximum.
 */
export function agregarUnidad(cart, producto, variante) {
  // A price stored damaged cannot be charged: the tile says so and nothing is added.
  if (montoDanado(producto.price)) return cart;
  const key = claveLinea(producto, variante);
  const stock = n0(variante.stock);
  if (qtyEnCarrito(cart, key) + 1 > stock) return cart;
  if (cart.some((l) => l.key === key)) {
    return cart.map((l) => (l.key === key ? { ...l, qty: l.qty + 1 } : l));
  }
  return [...cart, {
    key, productId: producto.id, name: producto.name, emoji: producto.emoji,
    talla: variante.talla, color: variante.color, price: producto.price, cost: producto.cost,
    qty: 1, max: stock,
  }];
}

/** Moves a line's quantity by delta, kept between 1 and the line's maximum. */
export function cambiarQty(cart, key, delta) {
  return cart.map((l) => {
    if (l.key !== key) return l;
    const qty = Math.min(l.max, Math.max(1, l.qty + delta));
    return qty === l.qty ? l : { ...l, qty };
  });
}

export function quitarLinea(cart, key) {
  return cart.filter((l) => l.key !== key);
}

/** The chips: "Todas", then the categories that some product has, in the fixed order. */
export function chipsCategorias(productos) {
  return [TODAS, ...catsEnUso(productos)];
}

/**
 * Products listed for a search text and a chip, in catalogue order: those holding every word of
 * the text in their name, category or code, in any order, ignoring case and accents.
 */
export function filtrarProductos(productos, q, cat) {
  const ws = palabras(q);
  return productos.filter((p) => (cat === TODAS || p.cat === cat) && coincide(p, ws));
}

/**
 * What Enter in the search field does with its text:
 * - { tipo: 'nada' }: empty text or no product has exactly that code; the text stays;
 * - { tipo: 'agregar', producto, variante }: one variant has units free, add one of it;
 * - { tipo: 'elegir', producto }: several have, open the picker;
 * - { tipo: 'agotado', producto }: none has, nothing is added.
 * Every case but 'nada' clears the field. The category chip plays no part.
 */
export function resolverEscaneo(productos, cart, texto) {
  const producto = porCodigo(productos, texto);
  if (!producto) return { tipo: 'nada' };
  const conUnidades = (producto.variants || []).filter((v) => libres(cart, producto, v) > 0);
  if (conUnidades.length === 1) return { tipo: 'agregar', producto, variante: conUnidades[0] };
  if (conUnidades.length > 1) return { tipo: 'elegir', producto };
  return { tipo: 'agotado', producto };
}
