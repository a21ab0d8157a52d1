// Returning a whole sale: its units go back to the exact variants they came from, the sale is
// marked returned, and a return record is kept. Nothing is returned in part and nothing undone.
import { fmt } from '../model/money.js';
import { cambioDeStock, n0 } from '../model/catalogo.js';
import { nroVenta } from '../model/ventas.js';
import { alFrente, reemplazarEn } from '../model/listas.js';

export function textoConfirmarDevolucion(venta) {
  return `¿Devolver la venta #${nroVenta(venta.id)} por $${fmt(venta.total)}? El stock vuelve al inventario.`;
}

/**
 * The change that puts the sale's units back: each variant of a sold product takes the first line
 * of that product with exactly its size and colour. A line whose product or variant is gone puts
 * nothing back.
 */
export function reponerStock(productos, items) {
  return cambioDeStock(productos, Array.isArray(items) ? items : [], (stock, l) => stock + n0(l.qty));
}

/**
 * The changes to the three lists (see listas.js) that return the sale with `ventaId` at `now`: the
 * sale marked, its units back, the return record at the front. Null when there is no such sale or
 * it was already returned (a second return would put its units back twice).
 */
export function devolver({ ventas, productos }, ventaId, now) {
  const i = ventas.findIndex((v) => v.id === ventaId);
  const venta = ventas[i];
  if (!venta || venta.devuelta) return null;
  return {
    ventas: reemplazarEn(i, { ...venta, devuelta: true, devueltaTs: now }),
    productos: reponerStock(productos, venta.items),
    devoluciones: alFrente([{ id: now, ts: now, ventaId: venta.id, total: venta.total, items: venta.items }]),
  };
}
