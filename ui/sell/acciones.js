// What the cashier's screen does to the store: the sale, built by the checkout's rules and made
// durable here, in one place.
//
// With the host a sale goes as what it is: its record and the stock it takes (product, size,
// colour, units), in one request that leaves before the screen is drawn again; the host stores
// both in one transaction, once per sale id however often the sale is sent. Just before, the page
// announces the sale to the host, and settles it once it knows how the sale ended, so a sale whose
// answer is lost (the program killed between storing and answering) can be asked after: by this
// page as soon as the host answers again, or by the next start.
import { store, PLAZO_MS, conPlazo } from '../store/store.js';
import { K } from '../store/keys.js';
import { conStocks } from '../model/catalogo.js';
import { alFrente, aplicarCambio } from '../model/listas.js';
import { seguirCambio } from '../model/porMes.js';
import { bajarStock, cobrar } from './checkout.js';

/**
 * The sale of the cart: null when "Cobrar" must do nothing; else { venta, guardado }, `guardado`
 * being guardarVenta's outcome.
 */
export function registrarVenta({ cart, checkout, taxCfg, empaqueCfg, bcv, now }) {
  const r = cobrar({ cart, checkout, taxCfg, empaqueCfg, bcv, now, ventas: store.leer(K.ventas), idMinimo });
  if (!r) return null;
  idMinimo = Math.max(idMinimo, r.venta.id + 1);
  return { venta: r.venta, guardado: guardarVenta(r.venta) };
}

// The lowest number the page's next sale may take: past its own last sale, and past any number
// the host said belongs to another sale. Two sales never share an id, whatever the clock does.
let idMinimo = 0;

const lineasDe = (venta) => venta.items.map(({ productId, talla, color, qty }) => ({ productId, talla, color, qty }));

/**
 * Stores the sale, or sends it again (the same record: "Reintentar"). Answers, within the
 * confirmation's plazo:
 *   { ok: true, nueva }            stored; `nueva` false when it had been stored before
 *   { ok: false, motivo: 'rechazo' }    the storage refused it: it is kept in the page's lists
 *                                  and stored by itself once there is room
 *   { ok: false, motivo: 'conexion' }   no answer: nobody knows yet whether it was stored
 *   { ok: false, motivo: 'otra_pagina' } another page holds the store: not stored
 *   { ok: false, motivo: 'conflicto' }  another sale already holds its id: not stored
 *   { ok: false, motivo: 'sin_respuesta', final }   the plazo passed; `final` comes later
 */
export function guardarVenta(venta) {
  const productos = store.leer(K.productos);
  // The page's own change of the catalogue: where the products sold are, for the host to look
  // first, and the change itself where the sale goes as the lists' changes.
  const stock = bajarStock(productos, venta.items);
  if (!store.tomaComandos()) return comoListas(venta, productos, stock);

  const texto = JSON.stringify(venta);
  // The sale leaves first; its announcement follows in the same turn (the host takes either
  // first), so a page that dies before the answer still leaves the sale to be asked about.
  const guardada = store.porComando('sale_record', { venta: texto, stock: lineasDe(venta), at: stock ? stock.at : [] },
    (r) => ({
      // Stored before (its first answer lost): the page may not hold it yet.
      [K.ventas]: (lista) => (r.nueva || !lista.some((v) => v && v.id === venta.id) ? alFrenteSeguido(lista, venta) : lista),
      [K.productos]: (lista, delHost) => conStocks(lista, delHost, r.stock),
    }));
  const anunciada = store.alHost('sale_announce', { venta: texto }).then(() => true, () => false);
  const final = guardada.then((res) => {
    if (res.ok) {
      cerrarTrasAnuncio(anunciada, venta.id);
      return { ok: true, nueva: !!res.respuesta.nueva };
    }
    if (res.motivo === 'rechazo') {
      // The host could not store it (a full disk): the sale takes the lists' own way, kept in
      // the page and sent again until it is stored; the announcement has nothing left to tell.
      cerrarTrasAnuncio(anunciada, venta.id);
      return comoListas(venta, store.leer(K.productos), bajarStock(store.leer(K.productos), venta.items));
    }
    if (res.motivo === 'conflicto') idMinimo = Math.max(idMinimo, venta.id + 1);
    return { ok: false, motivo: res.motivo };
  });
  return conPlazo(final, PLAZO_MS);
}

/** The sales with `venta` at the front; the sales by month follow, so the reports do not group years of sales again. */
function alFrenteSeguido(ventas, venta) {
  const cambio = alFrente([venta]);
  const nuevas = aplicarCambio(ventas, cambio);
  seguirCambio(ventas, cambio, nuevas);
  return nuevas;
}

/** Without the host's sale command: the sale at the front of the sales and the stock's change, together. */
function comoListas(venta, productos, stock) {
  const ventas = store.leer(K.ventas);
  const cambio = alFrente([venta]);
  const guardado = store.juntos([
    { key: K.productos, antes: productos, cambio: stock },
    { key: K.ventas, antes: ventas, cambio },
  ], { plazo: PLAZO_MS });
  seguirCambio(ventas, cambio, store.leer(K.ventas));
  return guardado;
}

const cerrarTrasAnuncio = (anunciada, id) => anunciada.then((si) => { if (si) cerrarVenta(id); });

/**
 * Whether the host holds the sale with `id`: true or false, or null while it does not answer.
 */
export async function consultarVenta(id) {
  try {
    const r = await store.alHost('sale_status', { id });
    return !!(r && r.ventas && r.ventas[0] && r.ventas[0].guardada);
  } catch {
    return null;
  }
}

/** The page knows how the sale ended: the host stops keeping it open. */
export function cerrarVenta(id) {
  return store.alHost('sale_settle', { id }).catch(() => {});
}

/**
 * The sales whose end no page learned (the program stopped before it could tell): [{ id,
 * guardada, venta }], `venta` the record as it was announced (or null).
 */
export async function ventasAbiertas() {
  if (!store.tomaComandos()) return [];
  try {
    const r = await store.alHost('sale_status', {});
    return Array.isArray(r && r.ventas) ? r.ventas : [];
  } catch {
    return [];
  }
}
