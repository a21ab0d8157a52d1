// Returning a whole sale: its units go back to the exact variants they came from, the sale is
// marked returned, and a return record is kept. Nothing is returned in part and nothing undone.
import { fmt } from '../model/money.js';
import { cambiarStock, n0 } from '../model/catalogo.js';
import { nroVenta } from '../model/ventas.js';

export function textoConfirmarDevolucion(venta) {
  return `¿Devolver la venta #${nroVenta(venta.id)} por $${fmt(venta.total)}? El stock vuelve al inventario.`;
}

/**
 * Puts the sale's units back: each variant of a sold product takes the first line of that product
 * with exactly its size and colour. A line whose product or variant is gone puts nothing back.
 */
export function reponerStock(productos, items) {
  return cambiarStock(productos, Array.isArray(items) ? items : [], (stock, l) => stock + n0(l.qty));
}

/**
 * The three lists after returning the sale with `ventaId` at `now`, or null when there is no such
 * sale or it was already returned (a second return would put its units back twice).
 */
export function devolver({ ventas, productos, devoluciones }, ventaId, now) {
  const venta = ventas.find((v) => v.id === ventaId);
  if (!venta || venta.devuelta) return null;
  return {
    ventas: ventas.map((v) => (v === venta ? { ...v, devuelta: true, devueltaTs: now } : v)),
    productos: reponerStock(productos, venta.items),
    devoluciones: [{ id: now, ts: now, ventaId: venta.id, total: venta.total, items: venta.items }, ...devoluciones],
  };
}
