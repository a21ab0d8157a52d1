// Product editor rules: the working copy, its validity, the size-run and row steps, the price
// suggestions and the saved product. Rows hold the raw typed texts until save.
import { CATS, EMOJI_DEFECTO, vLabel } from '../model/catalogo.js';
import { fmt } from '../model/money.js';
import { leerCampo, valorCampo } from '../model/numero.js';
import { K, defaultOf } from '../store/keys.js';

export const SUGERENCIAS = [1.5, 2, 2.5, 3];

const texto = (x) => (x == null ? '' : String(x));
const limpio = (x) => texto(x).trim();

/** The editable copy of a product (none for a new one); rows are copied so the stored product stays untouched. */
export function copiaTrabajo(p) {
  if (!p) {
    return { name: '', cat: CATS[0], emoji: EMOJI_DEFECTO, cost: '', price: '', img: null, codigo: '',
      variants: [{ talla: 'M', color: '', stock: '1' }] };
  }
  return {
    name: texto(p.name),
    cat: p.cat || CATS[0],
    emoji: p.emoji || EMOJI_DEFECTO,
    cost: p.cost == null ? '' : String(p.cost),
    price: p.price == null ? '' : String(p.price),
    img: p.img || null,
    codigo: texto(p.codigo),
    variants: (p.variants || []).map((v) => ({ talla: texto(v.talla), color: texto(v.color), stock: texto(v.stock) })),
  };
}

/** A typed stock as a whole number: decimals dropped, 0 when blank or refused, never negative. */
export function leerStock(t) {
  return valorCampo(t, 'unidades');
}

/** Cost, price, margin in dollars and markup on cost in percent (0 without a cost). */
export function precios(w) {
  const c = valorCampo(w.cost, 'dinero');
  const pr = valorCampo(w.price, 'dinero');
  const marg = pr - c;
  return { c, pr, marg, margPct: c > 0 ? marg / c * 100 : 0 };
}

/** The first (size, colour) pair that two sized rows share, compared as the trimmed texts that save stores. */
export function filaRepetida(rows) {
  const vistas = new Set();
  for (const r of rows || []) {
    const par = { talla: limpio(r.talla), color: limpio(r.color) };
    if (par.talla === '') continue; // a row still without a size is refused on its own
    const clave = JSON.stringify([par.talla, par.color]);
    if (vistas.has(clave)) return par;
    vistas.add(clave);
  }
  return null;
}

export function textoRepetida(par) {
  return `Hay dos filas con la misma talla y color (${vLabel(par)}). Cámbialas o bórralas para guardar.`;
}

/** Whether a number field of the working copy is refused as typed (the field says why). */
export const numeroMal = (texto, tipo) => leerCampo(texto, tipo).error !== null;

/**
 * Whether "Guardar" may act: a name, at least one row, every row sized, a price above 0, no
 * refused cost, price or stock (a refused text never saves as 0 behind the owner's back), and no
 * two rows with the same size and colour (the cart, checkout and returns find a variant by that pair).
 */
export function esValido(w) {
  return limpio(w.name) !== ''
    && w.variants.length > 0
    && w.variants.every((r) => limpio(r.talla) !== '' && !numeroMal(r.stock, 'unidades'))
    && !numeroMal(w.cost, 'dinero') && !numeroMal(w.price, 'dinero')
    && precios(w).pr > 0
    && !filaRepetida(w.variants);
}

/** The product record that save hands on; `id` is kept for an edit, the creation time otherwise. */
export function productoGuardado(w, { id, now }) {
  const { c, pr } = precios(w);
  const p = { id: id ?? now, name: limpio(w.name), cat: w.cat, emoji: w.emoji };
  if (w.img) p.img = w.img;
  const codigo = limpio(w.codigo);
  if (codigo) p.codigo = codigo;
  p.cost = c;
  p.price = pr;
  p.variants = w.variants.map((r) => ({ talla: limpio(r.talla), color: limpio(r.color), stock: leerStock(r.stock) }));
  return p;
}

/** A blank row that keeps the last row's colour. */
export function agregarFila(rows) {
  const ult = rows[rows.length - 1];
  return [...rows, { talla: '', color: ult ? ult.color : '', stock: '0' }];
}

export function quitarFila(rows, i) {
  return rows.filter((_, j) => j !== i);
}

/**
 * Adds the sizes of a run that the rows lack, in the run's order, in the first row's colour with
 * stock 0; rows left without a size go.
 */
export function agregarTallas(rows, tabla) {
  const conTalla = rows.filter((r) => limpio(r.talla) !== '');
  const presentes = new Set(conTalla.map((r) => limpio(r.talla)));
  const color = rows.length ? rows[0].color : '';
  const nuevas = tabla.filter((t) => !presentes.has(t)).map((talla) => ({ talla, color, stock: '0' }));
  return [...conTalla, ...nuevas];
}

/** A price suggestion: the text it writes into the price field (shortest decimal) and its label. */
export function sugerencia(c, m) {
  const monto = (c * m).toFixed(2);
  return { texto: String(Number(monto)), label: `×${m} ($${fmt(c * m)})` };
}

/** The traffic-light thresholds of stored finance settings, each falling back to its default. */
export function semaforoDe(finanzas) {
  const def = defaultOf(K.finanzas).semaforo;
  const s = finanzas && typeof finanzas === 'object' ? finanzas.semaforo : null;
  const leer = (x, d) => (typeof x === 'number' && Number.isFinite(x) ? x
    : typeof x === 'string' && x.trim() !== '' && Number.isFinite(Number(x)) ? Number(x) : d);
  return { amarillo: leer(s && s.amarillo, def.amarillo), verde: leer(s && s.verde, def.verde) };
}
