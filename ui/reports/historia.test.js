// The report over years of history: the figures kept month by month, as sales, returns and
// expenses arrive through the named actions, are exactly a walk over the whole history.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { num } from '../model/money.js';
import { masIngresos } from '../model/ventas.js';
import { claveMes, porMes } from '../model/porMes.js';
import { store } from '../store/store.js';
import { K } from '../store/keys.js';
import { registrarVenta } from '../sell/acciones.js';
import { CHECKOUT_INICIAL } from '../sell/checkout.js';
import { devolverVenta, registrarGasto } from '../expenses/acciones.js';
import { modeloReportes, recaudacion, serieDiaria, TOP_MAX, ventanasMes } from './modelo.js';

const DIA = 86400000;
// Amounts whose sums depend on the order they are added in (0.1 + 0.2 + 0.3 is not 0.3 + 0.2 + 0.1),
// so a month summed in another order than the stored one shows.
const MONTOS = [0.1, 0.2, 0.3, 19.99, 7.35, 12.5, 33.33, 0.07, 1e-9, 1234.56];
const METODOS = ['pm', 'pdv', 'zelle', 'binance', 'efectivo'];

function fuente(semilla) {
  let s = semilla;
  return (n) => { s = (s * 1103515245 + 12345) % 2147483648; return Math.floor((s / 2147483648) * n); };
}

const producto = (id, name) => ({ id, name, cat: 'Tops', emoji: '👕', cost: 4.15, price: 9.99,
  variants: [{ talla: 'M', color: 'Negro', stock: 9999 }, { talla: 'L', color: 'Negro', stock: 9999 }] });
const PRODUCTOS = [producto(1, 'Franela'), producto(2, 'Jean'), producto(3, 'Vestido'), producto(4, 'Gorra')];

/**
 * Thirty months of a store up to `now`, newest first but for a few sales entered late: split
 * payments, discounts, taxes and bags, sales returned (with their return records), expenses, a
 * sale without a moment, one whose amounts were stored as text, one dated next month.
 */
function historia(now, rnd) {
  const ventas = [];
  const devoluciones = [];
  const d = new Date(now);
  for (let m = 29; m >= 0; m--) {
    for (let k = 0; k < 12; k++) {
      const ts = new Date(d.getFullYear(), d.getMonth() - m, 1 + rnd(28), rnd(24), rnd(60)).getTime();
      if (ts > now) continue;
      const items = Array.from({ length: 1 + rnd(3) }, () => {
        const p = PRODUCTOS[rnd(PRODUCTOS.length)];
        return { productId: p.id, talla: 'M', color: 'Negro', name: `${p.name} (M · Negro)`, qty: 1 + rnd(2),
          price: MONTOS[rnd(MONTOS.length)], cost: MONTOS[rnd(MONTOS.length)] };
      });
      const subtotal = items.reduce((s, it) => s + it.price * it.qty, 0);
      const descuento = rnd(3) === 0 ? subtotal * 0.1 : 0;
      const iva = rnd(2) === 0 ? (subtotal - descuento) * 0.16 : 0;
      const empaque = rnd(4) === 0 ? 0.5 : 0;
      const total = subtotal - descuento + iva + empaque;
      const mixto = rnd(4) === 0;
      const v = { id: ts, ts, items, total, cost: items.reduce((s, it) => s + it.cost * it.qty, 0),
        method: mixto ? 'mixto' : METODOS[rnd(METODOS.length)],
        pagos: mixto ? [{ m: 'pm', monto: total * 0.3 }, { m: METODOS[rnd(5)], monto: total * 0.7 }] : null,
        origen: 'Raruzu', subtotal, descuento, iva, empaque, bcv: 36.5 };
      if (rnd(15) === 0) {
        const dt = Math.min(now, ts + rnd(40) * DIA);
        Object.assign(v, { devuelta: true, devueltaTs: dt });
        devoluciones.unshift({ id: dt, ts: dt, ventaId: v.id, total: v.total, items: v.items });
      }
      ventas.unshift(v);
    }
  }
  ventas.sort((a, b) => b.ts - a.ts);
  // Entered late (a clock put back), and the odd records the stored data may hold.
  ventas.splice(5, 0, { ...ventas[400], id: 'tarde' });
  ventas.splice(40, 0, { id: 'sin-momento', total: 99, cost: 1, method: 'pm', items: [] });
  ventas.splice(60, 0, { id: 'texto', ts: String(now - 3 * DIA), total: '4.5', cost: '1.25', method: 'zelle', items: [] });
  ventas.unshift({ id: 'futura', ts: new Date(d.getFullYear(), d.getMonth() + 1, 2).getTime(), total: 7, cost: 1,
    method: 'pm', items: [] });
  const gastos = Array.from({ length: 200 }, (_, i) => ({ id: i, ts: now - i * 4 * DIA - rnd(DIA),
    desc: 'Gasto', monto: MONTOS[rnd(MONTOS.length)] }));
  return { ventas, gastos, devoluciones };
}

// The figures the reports read from the months, worked out again by walking every record.
function recorrido({ ventas, gastos, devoluciones, productos }, now, range) {
  const en = (r, w) => num(r && r.ts) >= w.t0 && num(r && r.ts) < w.t1;
  const suma = (rs, campo) => rs.reduce((s, r) => s + num(r[campo]), 0);
  const ventanas = ventanasMes(now, range);
  const meses = ventanas.map((w) => {
    const todas = ventas.filter((v) => en(v, w));
    const cobradas = todas.filter((v) => !v.devuelta);
    const f = { label: w.label, ventas: suma(cobradas, 'total'), costo: suma(cobradas, 'cost'),
      gastos: suma(gastos.filter((g) => en(g, w)), 'monto'), devol: suma(devoluciones.filter((x) => en(x, w)), 'total'),
      entro: suma(todas, 'total'), n: cobradas.length };
    return { ...f, salio: f.gastos + f.devol, neta: f.ventas - f.costo - f.gastos };
  });
  const delMesActual = ventas.filter((v) => !v.devuelta && en(v, ventanas[ventanas.length - 1]));
  return { meses, metodos: recaudacion(delMesActual), top: masIngresos(delMesActual, productos, TOP_MAX),
    diario: serieDiaria(ventas, now) };
}

const colecciones = () => ({ ventas: store.leer(K.ventas), gastos: store.leer(K.gastos),
  devoluciones: store.leer(K.devoluciones), productos: store.leer(K.productos) });

function comparar(now) {
  for (const range of [6, 12]) {
    const r = modeloReportes(colecciones(), now, range);
    expect({ meses: r.meses, metodos: r.metodos, top: r.top, diario: r.diario }).toEqual(recorrido(colecciones(), now, range));
  }
}

// A cart of the given lines ([product index, size, quantity]) as the sale screen makes it.
const carrito = (lineas) => lineas.map(([i, talla, qty]) => {
  const p = store.leer(K.productos)[i];
  return { key: `${p.id}|${talla}|Negro`, productId: p.id, name: p.name, emoji: p.emoji, talla, color: 'Negro',
    price: p.price, cost: p.cost, qty, max: 9999 };
});
const vender = (lineas, checkout, now) => registrarVenta({ cart: carrito(lineas), checkout: { ...CHECKOUT_INICIAL, ...checkout },
  taxCfg: { ivaPct: 16, ivaOn: true }, empaqueCfg: { modo: 'cobrar', precio: 0.35 }, bcv: 36.5, now });

// Each step through the named actions, at the moment it happens (the last ones in a new month).
const PASOS = [
  ['a sale with a discount in %, tax and a bag', (now) => vender([[0, 'M', 2], [1, 'L', 1]],
    { descTipo: '%', descVal: '7', conBolsa: true, method: 'pdv' }, now)],
  ['a sale split between two methods', (now) => vender([[2, 'M', 3]], { mixto: true, method: 'zelle', metodo2: 'efectivo',
    monto1: '10,35' }, now)],
  ['a sale of last year returned', (now) => devolverVenta(store.leer(K.ventas).find((v) => !v.devuelta
    && v.ts < now - 300 * DIA), now)],
  ['a sale of this month returned', (now) => devolverVenta(store.leer(K.ventas).find((v) => !v.devuelta
    && typeof v.id === 'number' && claveMes(v.ts) === claveMes(now)), now)],
  ['an expense', (now) => registrarGasto({ desc: 'Luz', monto: '19,99', method: 'efectivo' }, now)],
  ['a sale with a discount in $', (now) => vender([[3, 'M', 1]], { descTipo: '$', descVal: '0,3', method: 'binance' }, now)],
  ['the first sale of a new month', (now) => vender([[0, 'L', 1]], { method: 'pm' }, now)],
  ['the return of a sale of the month before', (now) => devolverVenta(store.leer(K.ventas).find((v) => !v.devuelta
    && typeof v.id === 'number' && claveMes(v.ts) === claveMes(now) - 1), now)],
];

describe('the figures kept month by month', () => {
  const AHORA = new Date(2025, 3, 27, 18, 5).getTime();
  beforeEach(() => {
    const h = historia(AHORA, fuente(20250427));
    store.set(K.productos, structuredClone(PRODUCTOS));
    store.set(K.ventas, h.ventas);
    store.set(K.gastos, h.gastos);
    store.set(K.devoluciones, h.devoluciones);
  });
  afterEach(() => vi.restoreAllMocks());

  it('equal a walk over the whole history, at the start and after each sale, return and expense', () => {
    comparar(AHORA);
    let now = AHORA;
    for (const [nombre, hacer] of PASOS) {
      // The last two steps come in May.
      now = nombre.includes('new month') ? new Date(2025, 4, 1, 9).getTime() : now + 3600000;
      const meses = porMes(store.leer(K.ventas)).meses;
      const hecho = hacer(now);
      expect(hecho, nombre).toBeTruthy();
      // The grouping followed the action: the months it did not touch are the very same ones.
      const despues = porMes(store.leer(K.ventas)).meses;
      expect([...despues.values()].filter((m) => [...meses.values()].includes(m)).length, nombre)
        .toBeGreaterThanOrEqual(meses.size - 2);
      comparar(now);
    }
  });

  it('equal the walk for the history the page loads at start, a part at a time', () => {
    const todas = store.leer(K.ventas);
    // The month first, then the rest appended: each list is grouped whole when it is read.
    const mes = todas.filter((v) => num(v.ts) >= new Date(2025, 3, 1).getTime());
    store.set(K.ventas, mes);
    modeloReportes(colecciones(), AHORA, 6);
    store.set(K.ventas, mes.concat(todas.filter((v) => !mes.includes(v))));
    comparar(AHORA);
  });
});
