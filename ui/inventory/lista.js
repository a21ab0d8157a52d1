// Inventory rules: the visible list with its filters, sort orders and group headers, the figures
// over the whole stock, and the changes the screen's actions make to the catalogue.
import { STOCK_BAJO, catsEnUso, invValor, n0, stockOf } from '../model/catalogo.js';
import { coincide, palabras } from '../model/busqueda.js';
import { empalme, quitarSi, reemplazarEn } from '../model/listas.js';
import { enOrden, ordenar } from '../model/ordenado.js';

export const TODAS = 'Todas';

export const ORDENES = [
  { key: 'cat', txt: 'Orden: por categoría' },
  { key: 'az', txt: 'Orden: A–Z' },
  { key: 'stock', txt: 'Orden: menos stock primero' },
  { key: 'nuevo', txt: 'Orden: recientes primero' },
];

const collator = new Intl.Collator('es');
const texto = (x) => (x == null ? '' : String(x));

export const porReponer = (p) => stockOf(p) <= STOCK_BAJO;

/** Invested at cost, value at sale price and their difference, always over every product. */
export function figuras(productos) {
  const invertido = invValor(productos, 'cost');
  const venta = invValor(productos, 'price');
  return { invertido, venta, ganancia: venta - invertido };
}

export function nReponer(productos) {
  return (productos || []).filter(porReponer).length;
}

/** "Todas" with every product, then each category in use in the order of CATS, with its count. */
export function chips(productos) {
  const list = productos || [];
  return [
    { cat: TODAS, n: list.length },
    ...catsEnUso(list).map((cat) => ({ cat, n: list.filter((p) => p.cat === cat).length })),
  ];
}

const COMPARAR = {
  cat: (a, b) => collator.compare(texto(a.cat), texto(b.cat)) || collator.compare(texto(a.name), texto(b.name)),
  az: (a, b) => collator.compare(texto(a.name), texto(b.name)),
  // Array.prototype.sort is stable, so equal stocks keep the stored order.
  stock: (a, b) => stockOf(a) - stockOf(b),
  nuevo: (a, b) => n0(b.id) - n0(a.id),
};

// The catalogue in each order, made once per catalogue list and carried over from the last one
// (see ordenado.js): a keystroke in the search only filters a list already sorted. Filtering a
// stable sort's answer keeps its order, so the visible list is what sorting the matches would give.
const ordenesPorLista = new WeakMap(); // catalogue list → Map(orden → products in that order)
const ultimos = new Map(); // orden → the last ordenar answer, the next catalogue's starting point

/** The catalogue sorted by `orden` (an ORDENES key; another sorts by category); never reordered in place. */
export function ordenados(productos, orden) {
  const clave = COMPARAR[orden] ? orden : 'cat';
  const lista = productos || [];
  let porOrden = ordenesPorLista.get(lista);
  if (!porOrden) ordenesPorLista.set(lista, (porOrden = new Map()));
  let out = porOrden.get(clave);
  if (!out) {
    const o = ordenar(lista, COMPARAR[clave], ultimos.get(clave));
    ultimos.set(clave, o);
    out = enOrden(o);
    porOrden.set(clave, out);
  }
  return out;
}

/**
 * The products to show, filtered and sorted; the stored list is never reordered. The search
 * keeps the products holding every word of it (see busqueda.js).
 */
export function listaVisible(productos, { q = '', cat = TODAS, orden = 'cat', reponer = false } = {}) {
  const ws = palabras(texto(q));
  return ordenados(productos, orden).filter((p) =>
    (cat === TODAS || p.cat === cat) && coincide(p, ws) && (!reponer || porReponer(p)));
}

/** Category headers only make sense over the whole catalogue sorted by category. */
export function conGrupos({ q = '', cat = TODAS, orden = 'cat' } = {}) {
  return orden === 'cat' && cat === TODAS && texto(q) === '';
}

/**
 * The rows to draw: products, each preceded by a header where a new run of one category starts
 * (only when headers apply).
 */
export function filas(productos, filtros) {
  const lista = listaVisible(productos, filtros);
  if (!conGrupos(filtros)) return lista.map((p) => ({ tipo: 'producto', p }));
  const out = [];
  let prev;
  lista.forEach((p, i) => {
    if (i === 0 || p.cat !== prev) out.push({ tipo: 'grupo', cat: texto(p.cat), primero: i === 0 });
    prev = p.cat;
    out.push({ tipo: 'producto', p });
  });
  return out;
}

/** Status text of a total stock, and how loud it is. */
export function estadoStock(s) {
  if (s <= 0) return { txt: 'Agotado', nivel: 'agotado' };
  return { txt: `${s} en stock`, nivel: s <= STOCK_BAJO ? 'bajo' : 'normal' };
}

/** The change that replaces the product with the same id in place, or appends it. */
export function guardar(productos, p) {
  const list = productos || [];
  const i = list.findIndex((x) => x.id === p.id);
  return i < 0 ? empalme(list.length, 0, [p]) : reemplazarEn(i, p);
}

/** The change that removes the products with that id (none when there is none). */
export function borrar(productos, id) {
  return quitarSi(productos || [], (p) => p.id === id);
}

/** An unsaved copy for the editor: same look and sizes, no id, no barcode, nothing in stock. */
export function copiaDuplicado(p) {
  const { id, codigo, ...resto } = p;
  return { ...resto, variants: (p.variants || []).map((v) => ({ ...v, stock: 0 })) };
}

/** The product with one variant's stock moved by delta, never below 0. */
export function ajustarStock(p, idx, delta) {
  const variants = (p.variants || []).map((v, i) =>
    (i === idx ? { ...v, stock: Math.max(0, n0(v.stock) + delta) } : v));
  return { ...p, variants };
}
