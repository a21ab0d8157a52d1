// What the cashier's screen does to the store: the sale, built by the checkout's rules and made
// durable here, in one place.
//
// With the host a sale goes as what it is: its record and the stock it takes (product, size,
// colour, units), in one request that leaves before the screen is drawn again; the host stores
// both in one transaction, once per sale id however often the sale is sent. Just before, the page
// announces the sale to the host, and settles it once it knows how the sale ended, so a sale whose
// answer is lost (the program killed between storing and answering) can be asked after: by this
// page as soon as the host answers again, or by the next start.
import { store, PLAZO_MS, conPlazo, escrituraFallida } from '../store/store.js';
import { K } from '../store/keys.js';
import { conStocks } from '../model/catalogo.js';
import { alFrente, aplicarCambio } from '../model/listas.js';
import { seguirCambio } from '../model/porMes.js';
import { bajarStock, cobrar } from './checkout.js';
import { PENDIENTE, anotarPendiente, leerPendientes, quitarPendiente } from './pendientes.js';
import { REINTENTO_MS } from '../host/motorHost.js';
import { esSinSesion } from '../host/cliente.js';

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
 *   { ok: false, motivo: 'sin_espacio', guardable }  the disk is full: when `guardable`, kept where
 *                                  the next page finds it too, and sent again until stored; else
 *                                  it could not be kept anywhere and is not stored
 *   { ok: false, motivo: 'conexion' }   no answer: nobody knows yet whether it was stored
 *   { ok: false, motivo: 'sin_sesion' } the program restarted: this page can store nothing more;
 *                                  the sale is not stored
 *   { ok: false, motivo: 'otra_pagina' } another page holds the store: not stored
 *   { ok: false, motivo: 'conflicto' }  another sale already holds its id: not stored
 *   { ok: false, motivo: 'rechazo', error } the host could not store it: not stored
 *   { ok: false, motivo: 'sin_respuesta', final }   the plazo passed; `final` comes later
 * Without the host's sale command (a plain browser), the sale takes the lists' way.
 */
export function guardarVenta(venta) {
  const productos = store.leer(K.productos);
  // The page's own change of the catalogue: where the products sold are, for the host to look
  // first, and the change itself where the sale goes as the lists' changes.
  const stock = bajarStock(productos, venta.items);
  if (!store.tomaComandos()) return comoListas(venta, productos, stock);
  return conPlazo(enviarVenta(venta, stock), PLAZO_MS);
}

/** One sending of the sale by the host's sale command, to its outcome (no plazo). */
function enviarVenta(venta, stock = bajarStock(store.leer(K.productos), venta.items)) {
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
  // One the disk refused before is kept until it is stored, whatever this sending's end.
  const yaPorGuardar = leerPendientes().some((p) => p.id === venta.id && p.estado === PENDIENTE.porGuardar);
  // Known to the next page of this address as well, until the cashier is told how it ended: the
  // host never hears of a sale sent while it is stopped, nor of one sent to a program that restarted.
  anotarPendiente(venta.id, texto, PENDIENTE.enviada);
  const olvidar = () => { if (!yaPorGuardar) quitarPendiente(venta.id); };
  return guardada.then((res) => {
    if (res.ok) {
      quitarPendiente(venta.id);
      cerrarTrasAnuncio(anunciada, venta.id);
      return { ok: true, nueva: !!res.respuesta.nueva };
    }
    const { motivo } = res;
    // Nobody knows yet: this page asks until it does, or the next one.
    if (motivo === 'conexion') return { ok: false, motivo };
    if (motivo === 'sin_espacio') {
      // The disk is full: the sale is kept where the next page finds it and sent again, in
      // order, until there is room; the announcement has nothing left to tell.
      cerrarTrasAnuncio(anunciada, venta.id);
      const guardable = anotarPendiente(venta.id, texto, PENDIENTE.porGuardar) || yaPorGuardar;
      if (!guardable) {
        olvidar();
        return { ok: false, motivo, guardable: false };
      }
      if (!yaPorGuardar) avisarLleno(venta);
      programarPorGuardar();
      return { ok: false, motivo, guardable: true };
    }
    // Known not stored, and said so now (one still to be stored is left for the next start to tell).
    olvidar();
    if (motivo === 'conflicto') idMinimo = Math.max(idMinimo, venta.id + 1);
    return { ok: false, motivo, error: res.error };
  });
}

/**
 * The storage-full path, as for any refused write: one warning, and an immediate copy that holds
 * the sale (with the whole history only: a copy of part of it would stand for the shop's sales).
 */
function avisarLleno(venta) {
  const texto = store.listaCompleta(K.ventas) ? JSON.stringify([venta, ...store.leer(K.ventas)]) : undefined;
  escrituraFallida(K.ventas, texto, 'sin_espacio');
}

let porGuardar = null;

/** The sales a full disk refused are sent again after a while, until stored. */
function programarPorGuardar() {
  if (porGuardar !== null) return;
  porGuardar = setTimeout(() => {
    porGuardar = null;
    guardarPendientes();
  }, REINTENTO_MS);
}

/** Forgets a scheduled sending of those sales (tests; what is kept stays kept). */
export function cancelarPorGuardar() {
  if (porGuardar !== null) clearTimeout(porGuardar);
  porGuardar = null;
}

/**
 * Sends again, oldest first, the sales a full disk refused (this page's, or a page's before a
 * restart), each under its id: stored once, with its stock, as a sale sent at "Cobrar". Answers
 * { id → outcome } for the sales tried. While there is no room, or no answer, it tries again
 * later; a sale that cannot be stored for another reason stays kept, for the next start to tell.
 */
export async function guardarPendientes() {
  const hechas = {};
  if (!store.tomaComandos()) return hechas;
  for (const p of leerPendientes().filter((x) => x.estado === PENDIENTE.porGuardar)) {
    let venta;
    try { venta = JSON.parse(p.venta); } catch { quitarPendiente(p.id); continue; }
    const res = await enviarVenta(venta);
    hechas[p.id] = res;
    if (res.ok) continue;
    if (res.motivo === 'sin_espacio' || res.motivo === 'conexion') programarPorGuardar();
    // In order: the next one waits for this one.
    break;
  }
  return hechas;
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

// The host forgets the announcement once it is settled; the page's own entry is its caller's to keep or drop.
const cerrarTrasAnuncio = (anunciada, id) => anunciada.then((si) => {
  if (si) store.alHost('sale_settle', { id }).catch(() => {});
});

/**
 * Whether the host holds the sale with `id`: true or false; null while it does not answer, and
 * 'sin_sesion' once it no longer knows this page (the program restarted: it cannot be asked from here).
 */
export async function consultarVenta(id) {
  try {
    const r = await store.alHost('sale_status', { id });
    return !!(r && r.ventas && r.ventas[0] && r.ventas[0].guardada);
  } catch (e) {
    return esSinSesion(e) ? 'sin_sesion' : null;
  }
}

/** The cashier knows how the sale ended: the host stops keeping it open, and so does the page. */
export function cerrarVenta(id) {
  quitarPendiente(id);
  return store.alHost('sale_settle', { id }).catch(() => {});
}

/**
 * The sales whose end no page told the cashier (the program or the page stopped before it could):
 * [{ id, guardada, venta, porGuardar }], `venta` the record as it was announced or kept (or null),
 * `porGuardar` when the disk refused it and it is still to be stored. Those the host heard
 * announced, and those this address's pages kept: each of the latter is asked after, and one the
 * disk refused is sent again first. A sale the host cannot be asked about now is left for later.
 */
export async function ventasAbiertas() {
  if (!store.tomaComandos()) return [];
  let delHost = [];
  try {
    const r = await store.alHost('sale_status', {});
    if (Array.isArray(r && r.ventas)) delHost = r.ventas;
  } catch { /* asked again at the next start */ }
  const porId = new Map(delHost.map((v) => [v.id, { id: v.id, guardada: !!v.guardada, venta: v.venta ?? null, porGuardar: false }]));
  const pendientes = leerPendientes();
  const intentos = pendientes.some((p) => p.estado === PENDIENTE.porGuardar) ? await guardarPendientes() : {};
  for (const p of pendientes) {
    let venta = null;
    try { venta = JSON.parse(p.venta); } catch { /* told by its number alone */ }
    if (p.estado === PENDIENTE.porGuardar) {
      const intento = intentos[p.id];
      if (intento && intento.ok) porId.set(p.id, { id: p.id, guardada: true, venta, porGuardar: false });
      else if (!intento || intento.motivo === 'sin_espacio' || intento.motivo === 'conexion') {
        porId.set(p.id, { id: p.id, guardada: false, venta, porGuardar: true });
      } else {
        porId.set(p.id, { id: p.id, guardada: false, venta, porGuardar: false });
      }
      continue;
    }
    const guardada = await consultarVenta(p.id);
    if (guardada === true || guardada === false) porId.set(p.id, { id: p.id, guardada, venta: porId.get(p.id)?.venta ?? venta, porGuardar: false });
  }
  return [...porId.values()].sort((a, b) => a.id - b.id);
}
