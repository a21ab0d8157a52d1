// Turning a cart into a sale: the totals, the split payment, the stock decrement and the record.
// Amounts keep the full precision of the arithmetic; only the display rounds them.
import { cambioDeStock, vLabel } from '../model/catalogo.js';
import { bolsaDeCosto, ivaVigente, MODO_COBRAR, precioBolsa } from '../model/cargos.js';
import { bs, num, payName, usd } from '../model/money.js';
import { leerCampo, montoDanado } from '../model/numero.js';
import { nroVenta } from '../model/ventas.js';
import { alFrente } from '../model/listas.js';

export const MIXTO = 'mixto';

/** The checkout's choices at the start of the screen. */
export const CHECKOUT_INICIAL = {
  origen: 'Raruzu', conBolsa: false, descTipo: '$', descVal: '', method: 'efectivo', mixto: false,
  metodo2: 'pm', monto1: '', recibido: '', recibidoEn: '$',
};

/** How the discount field is read: an amount in "$" mode, a percentage in "%" mode. */
export const tipoDescuento = (descTipo) => (descTipo === '%' ? 'porcentaje' : 'dinero');

/**
 * Every figure of the checkout panel, in the order they depend on each other.
 * `conBolsa` is the cashier's mark that the sale carries a bag or delivery: in "cobrar" mode it is
 * charged (`empaque`); in "costo" mode the store bears it, so its price goes to `cost` instead.
 */
export function totales(cart, { descTipo = '$', descVal = '', conBolsa = false, monto1 = '' } = {},
  taxCfg, empaqueCfg) {
  const subtotal = cart.reduce((s, l) => s + l.price * l.qty, 0);
  // A refused text counts as nothing here; "Cobrar" waits until it is mended (puedeCobrar).
  const desc = leerCampo(descVal, tipoDescuento(descTipo));
  const descNum = desc.valor ?? 0;
  const bruto = descTipo === '%' ? subtotal * descNum / 100 : descNum;
  const descuento = Math.min(subtotal, Math.max(0, bruto));
  const base = subtotal - descuento;
  const ivaPct = ivaVigente(taxCfg);
  const iva = base * ivaPct / 100;
  const cobrable = conBolsa && !!empaqueCfg && empaqueCfg.modo === MODO_COBRAR;
  const empaque = cobrable ? precioBolsa(empaqueCfg) : 0;
  const bolsaCosto = conBolsa && bolsaDeCosto(empaqueCfg) ? precioBolsa(empaqueCfg) : 0;
  const total = base + iva + empaque;
  const cost = cart.reduce((s, l) => s + num(l.cost) * l.qty, 0) + bolsaCosto;
  const pago1 = leerCampo(monto1, 'dinero');
  const primero = Math.min(total, Math.max(0, pago1.valor ?? 0));
  const resto = Math.max(0, total - primero);
  return { subtotal, desc, descNum, descuento, iva, ivaPct, empaque, bolsaCosto, total, cost, pago1, primero, resto };
}

/**
 * "Cobrar" goes ahead: a cart with lines, every figure a finite amount (a price stored damaged
 * must never become a sale whose total is stored as null), no refused discount, and, when split,
 * a readable first amount and two parts greater than 0.
 */
export function puedeCobrar(cart, mixto, t) {
  if (cart.length === 0) return false;
  if (cart.some((l) => montoDanado(l.price))) return false;
  if (![t.subtotal, t.total, t.cost, t.iva, t.empaque].every(Number.isFinite)) return false;
  if (t.desc && t.desc.error) return false;
  return !mixto || (!(t.pago1 && t.pago1.error) && t.primero > 0 && t.resto > 0);
}

/** The cash part of the sale in dollars: all of it, one part of a split, or 0 without cash. */
export function efectivoDebido({ mixto, method, metodo2 }, t) {
  const EF = 'efectivo';
  if (!mixto) return method === EF ? t.total : 0;
  return (method === EF ? t.primero : 0) + (metodo2 === EF ? t.resto : 0);
}

/**
 * The change for the cash the customer hands over, typed in dollars or in bolívares: null while
 * nothing (or nothing readable) is typed; else { vuelto, falta } in dollars (one of them 0) with
 * both texts in $ and Bs at the current rate. Shown only: the sale record has no tendered amount.
 */
export function cambioEfectivo(debido, recibido, recibidoEn, bcv) {
  const l = leerCampo(recibido, recibidoEn === 'Bs' ? 'bolivares' : 'dinero');
  if (l.vacio || l.error) return null;
  const rate = num(bcv);
  const enUsd = recibidoEn === 'Bs' ? (rate > 0 ? l.valor / rate : NaN) : l.valor;
  if (!Number.isFinite(enUsd)) return null;
  const dif = enUsd - debido;
  const monto = Math.abs(dif);
  return { vuelto: dif >= 0 ? dif : 0, falta: dif < 0 ? monto : 0, texto: `${usd(monto)} · ${bs(monto, rate)}` };
}

/**
 * The sale's change to the catalogue: each sold variant (same product, talla and color) lowered by
 * the quantity sold, never below 0; only the products sold are replaced.
 */
export function bajarStock(productos, cart) {
  return cambioDeStock(productos, cart, (stock, l) => Math.max(0, stock - l.qty));
}

/** A cart line as it is kept in the sale: the name carries the variant, "Jean mom fit (30 · Azul)". */
export function lineaVenta(l) {
  return { productId: l.productId, talla: l.talla, color: l.color, name: `${l.name} (${vLabel(l)})`,
    qty: l.qty, price: l.price, cost: l.cost };
}

/**
 * A new sale's id: its moment, unless the newest sale already holds that number or a later one
 * (two sales in one millisecond, a clock set back), or the number is below `minimo` (the page's
 * own floor: past its last sale, and past a number the host said was taken): then the next free one.
 */
export function idDeVenta(ventas, now, minimo = 0) {
  const ultima = Array.isArray(ventas) && ventas[0] ? Number(ventas[0].id) : NaN;
  const libre = Number.isSafeInteger(ultima) && ultima >= now ? ultima + 1 : now;
  return Math.max(libre, minimo);
}

/** The sale record, its fields in the stored order; `now` is its moment and, by default, its id. */
export function crearVenta({ cart, t, method, mixto, metodo2, origen, bcv, now, id = now }) {
  return {
    id,
    ts: now,
    items: cart.map(lineaVenta),
    total: t.total,
    cost: t.cost,
    method: mixto ? MIXTO : method,
    pagos: mixto ? [{ m: method, monto: t.primero }, { m: metodo2, monto: t.resto }] : null,
    origen,
    subtotal: t.subtotal,
    descuento: t.descuento,
    iva: t.iva,
    empaque: t.empaque,
    bcv,
  };
}

/**
 * The whole checkout: null when "Cobrar" must do nothing, else the sale and its change to the
 * sales, which are kept newest first (the stock's change is bajarStock).
 */
export function cobrar({ cart, checkout, taxCfg, empaqueCfg, bcv, now, ventas = [], idMinimo = 0 }) {
  const t = totales(cart, checkout, taxCfg, empaqueCfg);
  if (!puedeCobrar(cart, checkout.mixto, t)) return null;
  const venta = crearVenta({ cart, t, method: checkout.method, mixto: checkout.mixto,
    metodo2: checkout.metodo2, origen: checkout.origen, bcv, now, id: idDeVenta(ventas, now, idMinimo) });
  return { venta, ventas: alFrente([venta]) };
}

/** The choices after a sale: the options of one sale go, the cashier's habits stay. */
export function checkoutTrasVenta(checkout) {
  return { ...checkout, conBolsa: false, mixto: false, monto1: '', descVal: '', recibido: '' };
}

/** The payment as the confirmation shows it: "Pago Móvil $20.00 + Efectivo $ $30.00", or the name. */
export function textoPago(venta) {
  if (Array.isArray(venta.pagos) && venta.pagos.length > 0) {
    return venta.pagos.map((p) => `${payName(p.m)} ${usd(p.monto)}`).join(' + ');
  }
  return payName(venta.method);
}

/** What the sale receipt is handed; the shell adds the profile and the rate. */
export function valoresRecibo(venta, taxCfg) {
  return {
    origen: venta.origen, ts: venta.ts, items: venta.items, subtotal: venta.subtotal,
    descuento: venta.descuento, pagos: venta.pagos, iva: venta.iva, empaque: venta.empaque,
    total: venta.total, method: venta.method, ivaPct: num(taxCfg && taxCfg.ivaPct), nro: nroVenta(venta.id),
  };
}
