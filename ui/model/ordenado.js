// A list in sorted order, carried over when the list changes. Sorting a catalogue of thousands with
// a locale-aware comparison takes longer than a frame; a sale or a stock change replaces a few
// records, so the order of the list before the change, with those few records taken out and put
// back in their places, is the new order at a fraction of the cost.
import { diferencias } from './listas.js';

// Beyond this many records changed, sorting again costs less than placing each one.
const MAX_MOVIDOS = 64;

/**
 * `lista` in the order a stable sort by `comparar` gives (ties keep the list's order), as
 * { lista, indices } with `indices` the positions of the list's records in that order. The list
 * itself is never reordered. `previo` is the answer for an earlier list with the same comparison,
 * or nothing; when `lista` is that list with a few records replaced, added or removed (said by
 * identity, see diferencias), its order is carried over instead of sorting again.
 */
export function ordenar(lista, comparar, previo) {
  if (previo && previo.lista === lista) return previo;
  if (previo) {
    const seguido = seguir(previo, lista, diferencias(previo.lista, lista), comparar);
    if (seguido) return seguido;
  }
  const indices = lista.map((_, i) => i);
  indices.sort((a, b) => comparar(lista[a], lista[b]) || a - b);
  return { lista, indices };
}

/** The records of `lista` in the order ordenar answered. */
export const enOrden = ({ lista, indices }) => indices.map((i) => lista[i]);

function seguir(previo, lista, cambios, comparar) {
  if (cambios.length === 0) return { lista, indices: previo.indices };
  const c = cambios[0];
  // Positions before the change that left the list, positions after it that entered, and where
  // every other position went: a replacement keeps every position, a splice moves those behind it.
  let quitados;
  let puestos;
  let mover = (i) => i;
  if (c.op === 'put') {
    quitados = c.at;
    puestos = c.at;
  } else {
    quitados = Array.from({ length: c.remove }, (_, k) => c.at + k);
    puestos = Array.from({ length: c.rows.length }, (_, k) => c.at + k);
    const fin = c.at + c.remove;
    const corrimiento = c.rows.length - c.remove;
    mover = (i) => (i < fin ? i : i + corrimiento);
  }
  if (quitados.length + puestos.length > MAX_MOVIDOS) return null;
  const fuera = new Set(quitados);
  const indices = [];
  for (const i of previo.indices) if (!fuera.has(i)) indices.push(mover(i));
  const antes = (x, y) => (comparar(lista[x], lista[y]) || x - y) < 0;
  for (const x of puestos) {
    let lo = 0;
    let hi = indices.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (antes(indices[mid], x)) lo = mid + 1; else hi = mid;
    }
    indices.splice(lo, 0, x);
  }
  return { lista, indices };
}
