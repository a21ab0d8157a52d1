// What the cashier's screen does to the store: the sale, built by the checkout's rules and made
// durable here, in one place.
import { store, PLAZO_MS } from '../store/store.js';
import { K } from '../store/keys.js';
import { seguirCambio } from '../model/porMes.js';
import { bajarStock, cobrar } from './checkout.js';

/**
 * The sale of the cart: null when "Cobrar" must do nothing; else { venta, guardado }. The sale goes
 * at the front of the sales and the sold variants are lowered, both in one request to the host (a
 * sale and its stock change are stored together or not at all). `guardado` is that request's
 * outcome: { ok } or { ok: false, motivo } as store.juntos answers with the confirmation's plazo.
 */
export function registrarVenta({ cart, checkout, taxCfg, empaqueCfg, bcv, now }) {
  const r = cobrar({ cart, checkout, taxCfg, empaqueCfg, bcv, now });
  if (!r) return null;
  const productos = store.leer(K.productos);
  const ventas = store.leer(K.ventas);
  const guardado = store.juntos([
    { key: K.productos, antes: productos, cambio: bajarStock(productos, cart) },
    { key: K.ventas, antes: ventas, cambio: r.ventas },
  ], { plazo: PLAZO_MS });
  // The sales by month follow the sale, so the reports do not group years of sales again.
  seguirCambio(ventas, r.ventas, store.leer(K.ventas));
  return { venta: r.venta, guardado };
}
