// What the owner's stock screen does to the catalogue, each change read from the catalogue as it
// is at that moment (so quick repeated taps all count) and stored as what changed.
import { store } from '../store/store.js';
import { K } from '../store/keys.js';
import { ajustarStock, borrar, guardar } from './lista.js';

/** Stores the product: it replaces the product with its id, or a new one goes at the end. */
export function guardarProducto(p) {
  const productos = store.leer(K.productos);
  return store.cambiar(K.productos, productos, guardar(productos, p));
}

/** Moves the stock of variant `variante` of product `id` by `delta`, never below 0. */
export function cambiarStock(id, variante, delta) {
  const productos = store.leer(K.productos);
  const p = productos.find((x) => x.id === id);
  if (!p) return Promise.resolve({ ok: true });
  return store.cambiar(K.productos, productos, guardar(productos, ajustarStock(p, variante, delta)));
}

export function borrarProducto(id) {
  const productos = store.leer(K.productos);
  return store.cambiar(K.productos, productos, borrar(productos, id));
}
