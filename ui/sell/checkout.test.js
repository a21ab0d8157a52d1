import { describe, expect, it } from 'vitest';
import { PRODUCTOS_INIT, productosIniciales, stockOf } from '../model/catalogo.js';
import { agregarUnidad } from './carrito.js';
import { aplicarCambio } from '../model/listas.js';
import { cambioEfectivo, CHECKOUT_INICIAL, checkoutTrasVenta, cobrar, efectivoDebido, puedeCobrar,
  textoPago, totales, valoresRecibo } from './checkout.js';
import * as reglas from './checkout.js';

// The catalogue after the stock's change.
const bajarStock = (productos, cart) => aplicarCambio(productos, reglas.bajarStock(productos, cart));

const P = (id) => PRODUCTOS_INIT.find((p) => p.id === id);
const V = (id, talla) => P(id).variants.find((v) => v.talla === talla);
const carro = (...pares) => pares.reduce((c, [id, talla]) => agregarUnidad(c, P(id), V(id, talla)), []);

const IVA_OFF = { ivaPct: 16, ivaOn: false, servPct: 10, servOn: false };
const IVA_ON = { ...IVA_OFF, ivaOn: true };
const COBRAR = { modo: 'cobrar', precio: 0.5 };
const COSTO = { modo: 'costo', precio: '0.50' };
const ck = (o) => ({ ...CHECKOUT_INICIAL, ...o });

const vestidoYJean = carro([1, 'M'], [2, '28']);
const zapato22 = carro([1, 'M']);
// A cart of exactly $50: two "Zapato deportivo" would be 76, so build it from known lines.
const cincuenta = carro([3, 'S'], [3, 'S'], [5, 'Único']).map((l) => ({ ...l }));
cincuenta[1].price = 24; // 13 × 2 + 24 = 50

describe('totals', () => {
  it.each([
    ['10% off a $48 cart, IVA off', vestidoYJean, ck({ descTipo: '%', descVal: '10' }), IVA_OFF, COBRAR,
      { subtotal: 48, descuento: 4.8, iva: 0, empaque: 0, total: 43.2, cost: 20 }],
    ['the same with IVA at 16', vestidoYJean, ck({ descTipo: '%', descVal: '10' }), IVA_ON, COBRAR,
      { subtotal: 48, descuento: 4.8, iva: 43.2 * 16 / 100, empaque: 0, total: 43.2 + 43.2 * 16 / 100, cost: 20 }],
    ['$100 off a $22 cart', zapato22, ck({ descVal: '100' }), IVA_OFF, COBRAR,
      { subtotal: 22, descuento: 22, iva: 0, total: 0 }],
    ['a discount with a decimal comma', zapato22, ck({ descVal: '2,5' }), IVA_OFF, COBRAR,
      { descuento: 2.5, total: 19.5 }],
    ['a percentage with a decimal comma', zapato22, ck({ descTipo: '%', descVal: '12,5' }), IVA_OFF, COBRAR,
      { descuento: 2.75, total: 19.25 }],
    ['a charged bag with IVA on: taxed nothing', zapato22, ck({ conBolsa: true }), IVA_ON, COBRAR,
      { iva: 22 * 16 / 100, empaque: 0.5, total: 22 + 22 * 16 / 100 + 0.5, cost: 9 }],
    ['a bag option left unticked', zapato22, ck({ conBolsa: false }), IVA_OFF, COBRAR, { empaque: 0, total: 22 }],
    ['a bag priced as typed text', zapato22, ck({ conBolsa: true }), IVA_OFF, { modo: 'cobrar', precio: '0.75' },
      { empaque: 0.75, total: 22.75 }],
    ['a bag borne by the store', zapato22, ck({ conBolsa: true }), IVA_OFF, COSTO,
      { empaque: 0, total: 22, cost: 9.5 }],
    ['a line without cost', [{ ...zapato22[0], cost: undefined, qty: 2 }], ck(), IVA_OFF, COBRAR,
      { subtotal: 44, cost: 0 }],
  ])('%s', (_, cart, checkout, tax, emp, expected) => {
    const t = totales(cart, checkout, tax, emp);
    for (const [k, v] of Object.entries(expected)) expect(t[k], k).toBe(v);
  });

  it.each([
    ['a negative discount', ck({ descVal: '-5' })],
    ['a non-numeric discount', ck({ descVal: 'diez' })],
    ['a discount typed with trailing letters', ck({ descVal: '2.5usd' })],
    ['a discount with thousands separators', ck({ descVal: '1.234,5' })],
    ['more than 100% off', ck({ descTipo: '%', descVal: '150' })],
  ])('%s counts as none and holds "Cobrar" until it is mended', (_, checkout) => {
    const t = totales(zapato22, checkout, IVA_OFF, COBRAR);
    expect([t.descuento, t.total]).toEqual([0, 22]);
    expect(t.desc.error).toBeTruthy();
    expect(puedeCobrar(zapato22, false, t)).toBe(false);
    expect(cobrar({ cart: zapato22, checkout, taxCfg: IVA_OFF, empaqueCfg: COBRAR, bcv: 92.47, now: 1 })).toBeNull();
  });

  it.each([
    ['a price stored as null (an infinite sum)', null],
    ['a price of 1e308 sold twice', 1e308],
    ['a price that is a word', 'caro'],
  ])('never makes a sale of %s', (_, price) => {
    const cart = [{ ...zapato22[0], price, qty: 2, max: 3 }];
    const t = totales(cart, ck(), IVA_OFF, COBRAR);
    expect(puedeCobrar(cart, false, t)).toBe(false);
    expect(cobrar({ cart, checkout: ck(), taxCfg: IVA_OFF, empaqueCfg: COBRAR, bcv: 92.47, now: 1 })).toBeNull();
  });

  it('keeps IVA unrounded: 6.912 and 50.112', () => {
    const t = totales(vestidoYJean, ck({ descTipo: '%', descVal: '10' }), IVA_ON, COBRAR);
    expect(t.iva).toBeCloseTo(6.912, 12);
    expect(t.total).toBeCloseTo(50.112, 12);
    expect(t.iva).not.toBe(6.91);
  });
});

describe('split payment', () => {
  it.each([
    ['20 of 50', '20', 20, 30, true],
    ['60 of 50', '60', 50, 0, false],
    ['all 50', '50', 50, 0, false],
    ['nothing typed', '', 0, 50, false],
    ['a negative amount', '-5', 0, 50, false],
    ['cents', '49.99', 49.99, 50 - 49.99, true],
    ['cents with a comma', '10,5', 10.5, 39.5, true],
    ['a word', 'diez', 0, 50, false],
  ])('%s', (_, monto1, primero, resto, ok) => {
    const c = ck({ mixto: true, monto1 });
    const t = totales(cincuenta, c, IVA_OFF, COBRAR);
    expect([t.total, t.primero, t.resto]).toEqual([50, primero, resto]);
    expect(puedeCobrar(cincuenta, true, t)).toBe(ok);
  });
  it('refuses a split of a $0 sale but takes it with one method', () => {
    const c = ck({ descVal: '100', mixto: true, monto1: '5' });
    expect(cobrar({ cart: zapato22, checkout: c, taxCfg: IVA_OFF, empaqueCfg: COBRAR, bcv: 92.47, now: 1 })).toBeNull();
    const r = cobrar({ cart: zapato22, checkout: { ...c, mixto: false }, taxCfg: IVA_OFF, empaqueCfg: COBRAR, bcv: 92.47, now: 1 });
    expect(r.venta.total).toBe(0);
    expect(r.venta.method).toBe('efectivo');
  });
  it('refuses an empty cart', () => {
    expect(cobrar({ cart: [], checkout: ck(), taxCfg: IVA_OFF, empaqueCfg: COBRAR, bcv: 92.47, now: 1 })).toBeNull();
  });
});

describe('stock decrement', () => {
  it.each([
    ['two sizes of one product, each by its own quantity', [[7, '38'], [7, '38'], [7, '40']],
      { 7: [0, 2, 1] }],
    ['the last unit of a product', [[4, '36'], [4, '37'], [4, '37'], [4, '39']], { 4: [0, 0, 0, 0] }],
    ['two products', [[1, 'M'], [2, '30']], { 1: [0, 2, 2], 2: [4, 1, 0] }],
  ])('%s', (_, adds, stocks) => {
    const antes = productosIniciales();
    const despues = bajarStock(antes, carro(...adds));
    for (const p of despues) {
      const esperado = stocks[p.id];
      if (esperado) expect(p.variants.map((v) => v.stock)).toEqual(esperado);
      else expect(p).toBe(antes.find((x) => x.id === p.id));
    }
    expect(antes).toEqual(PRODUCTOS_INIT);
  });
  it('never goes below 0 when the stock dropped after the line was made', () => {
    const cart = carro([1, 'L'], [1, 'L']);
    const cat = productosIniciales();
    cat[0].variants[2].stock = 1;
    expect(bajarStock(cat, cart)[0].variants[2].stock).toBe(0);
  });
  it('leaves a product sold out after the last unit', () => {
    const cat = bajarStock(productosIniciales(), carro([4, '36'], [4, '37'], [4, '37'], [4, '39']));
    expect(stockOf(cat.find((p) => p.id === 4))).toBe(0);
  });
});

describe('sale record', () => {
  const now = 1741165620123;
  it('writes every field in order, unrounded, split into two parts', () => {
    const cart = carro([7, '38'], [7, '40']);
    const checkout = ck({ origen: 'Delivery', descTipo: '%', descVal: '10', method: 'pm', metodo2: 'efectivo',
      mixto: true, monto1: '20', conBolsa: true });
    const r = cobrar({ cart, checkout, taxCfg: IVA_ON, empaqueCfg: COBRAR, bcv: 36.5, now });
    const base = 76 - 7.6;
    const total = base + base * 0.16 + 0.5;
    expect(Object.keys(r.venta)).toEqual(['id', 'ts', 'items', 'total', 'cost', 'method', 'pagos', 'origen',
      'subtotal', 'descuento', 'iva', 'empaque', 'bcv']);
    expect(r.venta).toEqual({
      id: now, ts: now,
      items: [
        { productId: 7, talla: '38', color: 'Negro', name: 'Zapato deportivo (38 · Negro)', qty: 1, price: 38, cost: 16 },
        { productId: 7, talla: '40', color: 'Negro', name: 'Zapato deportivo (40 · Negro)', qty: 1, price: 38, cost: 16 },
      ],
      total, cost: 32, method: 'mixto',
      pagos: [{ m: 'pm', monto: 20 }, { m: 'efectivo', monto: total - 20 }],
      origen: 'Delivery', subtotal: 76, descuento: 7.6, iva: base * 16 / 100, empaque: 0.5, bcv: 36.5,
    });
    expect(Object.keys(r.venta.items[0])).toEqual(['productId', 'talla', 'color', 'name', 'qty', 'price', 'cost']);
    expect(aplicarCambio([{ id: 1 }], r.ventas)).toEqual([r.venta, { id: 1 }]);
    expect(bajarStock(productosIniciales(), cart)[6].variants.map((v) => v.stock)).toEqual([1, 2, 1]);
  });
  it('names a line without colour by its size alone and stores null payments for one method', () => {
    const r = cobrar({ cart: carro([5, 'Único']), checkout: ck(), taxCfg: IVA_OFF, empaqueCfg: COBRAR, bcv: 92.47, now });
    expect(r.venta.items[0].name).toBe('Cartera bandolera (Único · Marrón)');
    const sinColor = [{ ...carro([5, 'Único'])[0], color: '' }];
    const r2 = cobrar({ cart: sinColor, checkout: ck(), taxCfg: IVA_OFF, empaqueCfg: COBRAR, bcv: 92.47, now });
    expect(r2.venta.items[0].name).toBe('Cartera bandolera (Único)');
    expect(r2.venta.pagos).toBeNull();
    expect(r2.venta.method).toBe('efectivo');
  });
  it('resets the options of one sale and keeps the habits', () => {
    const c = ck({ origen: 'Delivery', conBolsa: true, descTipo: '%', descVal: '5', method: 'zelle', mixto: true,
      metodo2: 'binance', monto1: '3', recibido: '20', recibidoEn: 'Bs' });
    expect(checkoutTrasVenta(c)).toEqual({ origen: 'Delivery', conBolsa: false, descTipo: '%', descVal: '',
      method: 'zelle', mixto: false, metodo2: 'binance', monto1: '', recibido: '', recibidoEn: 'Bs' });
  });
  it('describes the payment and the receipt values', () => {
    expect(textoPago({ method: 'mixto', pagos: [{ m: 'pm', monto: 20 }, { m: 'efectivo', monto: 30 }] }))
      .toBe('Pago Móvil $20.00 + Efectivo $ $30.00');
    expect(textoPago({ method: 'zelle', pagos: null })).toBe('Zelle');
    expect(textoPago({ method: 'cripto', pagos: null })).toBe('cripto');
    const r = cobrar({ cart: carro([1, 'M']), checkout: ck(), taxCfg: IVA_OFF, empaqueCfg: COBRAR, bcv: 92.47, now: 1741165600123 });
    const v = valoresRecibo(r.venta, IVA_OFF);
    expect(Object.keys(v)).toEqual(['origen', 'ts', 'items', 'subtotal', 'descuento', 'pagos', 'iva', 'empaque',
      'total', 'method', 'ivaPct', 'nro']);
    expect(v.nro).toBe('00123');
    expect(v.ivaPct).toBe(16);
  });
});

describe('cash handed over and the change', () => {
  it.each([
    ['all in cash', { method: 'efectivo', mixto: false }, 50],
    ['paid by card', { method: 'pdv', mixto: false }, 0],
    ['cash first of a split', { method: 'efectivo', metodo2: 'pm', mixto: true }, 20],
    ['cash second of a split', { method: 'pm', metodo2: 'efectivo', mixto: true }, 30],
    ['cash on both sides', { method: 'efectivo', metodo2: 'efectivo', mixto: true }, 50],
  ])('%s: %s in cash', (_, ck2, debido) => {
    expect(efectivoDebido(ck2, { total: 50, primero: 20, resto: 30 })).toBe(debido);
  });

  it.each([
    ['$60 for $43.20', 43.2, '60', '$', { vuelto: 60 - 43.2, falta: 0, texto: '$16.80 · Bs 1.553.50' }],
    ['$40 for $43.20', 43.2, '40', '$', { vuelto: 0, falta: 43.2 - 40, texto: '$3.20 · Bs 295.90' }],
    ['exact', 22, '22', '$', { vuelto: 0, falta: 0, texto: '$0.00 · Bs 0.00' }],
    ['Bs 5.000 for $50', 50, '5000', 'Bs', { vuelto: 5000 / 92.47 - 50, falta: 0, texto: '$4.07 · Bs 376.50' }],
    ['Bs with a decimal comma', 10, '924,7', 'Bs', { vuelto: 0, falta: 0, texto: '$0.00 · Bs 0.00' }],
  ])('%s', (_, debido, recibido, en, esperado) => {
    const r = cambioEfectivo(debido, recibido, en, 92.47);
    expect(r.texto).toBe(esperado.texto);
    expect(r.vuelto).toBeCloseTo(esperado.vuelto, 9);
    expect(r.falta).toBeCloseTo(esperado.falta, 9);
  });

  it('shows nothing while nothing readable is typed', () => {
    expect([cambioEfectivo(10, '', '$', 92.47), cambioEfectivo(10, 'veinte', '$', 92.47),
      cambioEfectivo(10, '100', 'Bs', 0)]).toEqual([null, null, null]);
  });
});
