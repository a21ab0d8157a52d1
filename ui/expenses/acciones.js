// What the expenses and balance screens do to the store: expenses, fixed costs and the return of a
// sale, each read from the lists as they are at that moment and stored as what changed.
import { store } from '../store/store.js';
import { K } from '../store/keys.js';
import * as reglas from './gastos.js';
import { devolver } from './devolver.js';
import { seguirCambio } from '../model/porMes.js';

/**
 * Changes list `key` by what `regla(list, …args)` answers. Here and below, the lists grouped by
 * month for the reports follow the change (see porMes.js).
 */
function cambiarLista(key, regla, ...args) {
  const lista = store.leer(key);
  const cambio = regla(lista, ...args);
  const r = store.cambiar(key, lista, cambio);
  seguirCambio(lista, cambio, store.leer(key));
  return r;
}

/** A one-off expense ({ desc, monto, method } as typed); nothing when the entry is refused. */
export const registrarGasto = (entrada, now = Date.now()) => cambiarLista(K.gastos, reglas.nuevoGasto, entrada, now);

export const borrarGasto = (id) => cambiarLista(K.gastos, reglas.borrarGasto, id);

/** A monthly fixed cost ({ desc, monto } as typed); nothing when the entry is refused. */
export const agregarFijo = (entrada, now = Date.now()) => cambiarLista(K.gastosfijos, reglas.nuevoFijo, entrada, now);

export const quitarFijo = (id) => cambiarLista(K.gastosfijos, reglas.quitarFijo, id);

/** Registers the given fixed costs for this month as expenses (those not registered yet). */
export const registrarFijos = (fijos, now = Date.now()) => cambiarLista(K.gastos, reglas.registrarFijos, fijos, now);

/**
 * Returns `venta` (a sale as a screen shows it): the sale marked, its units back in stock and the
 * return record, stored together. A sale of the page's own list is found by its id; an older one
 * the host holds must be one a read of the screen holds (see useAnteriores), and is sent as a
 * change of that record alone. False when there is no such sale or it was already returned.
 */
export function devolverVenta(venta, now = Date.now()) {
  const listas = { ventas: store.leer(K.ventas), productos: store.leer(K.productos), devoluciones: store.leer(K.devoluciones) };
  const id = venta && venta.id;
  const propia = listas.ventas.some((v) => v.id === id);
  if (!propia && !store.tieneAnterior(K.ventas, venta)) return false;
  const c = devolver(propia ? listas : { ...listas, ventas: [venta] }, id, now);
  if (!c) return false;
  const cambios = [
    propia ? { key: K.ventas, antes: listas.ventas, cambio: c.ventas } : { key: K.ventas, anterior: venta, nuevo: c.ventas.rows[0] },
    { key: K.productos, antes: listas.productos, cambio: c.productos },
    { key: K.devoluciones, antes: listas.devoluciones, cambio: c.devoluciones },
  ];
  store.juntos(cambios);
  for (const { key, antes, cambio } of cambios) if (cambio) seguirCambio(antes, cambio, store.leer(key));
  return true;
}
