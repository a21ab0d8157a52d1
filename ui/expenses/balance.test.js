import { describe, it, expect } from 'vitest';
import { buscarVentas, figurasPeriodo, valoresBalance, textoPeriodo } from './balance.js';
import { productosIniciales } from '../model/catalogo.js';

const t = (y, m, d, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const NOW = t(2025, 3, 5, 15, 0);
const AYER = t(2025, 3, 4, 18, 0);
const FEB = t(2025, 2, 27, 10, 0);

const linea = (productId, qty, price, extra = {}) => ({ productId, talla: 'M', color: 'Rosa', name: `P${productId}`,
  qty, price, cost: 1, ...extra });
const venta = (id, total, cost, method, extra = {}) => ({ id, ts: id, items: [linea(1, 1, total)], total, cost, method,
  pagos: null, origen: 'Raruzu', ...extra });
const gasto = (ts, monto) => ({ id: ts, ts, desc: 'g', monto, method: 'efectivo' });

const CERO = { count: 0, total: 0, costo: 0, gastos: 0, devol: 0, nDevol: 0, ganancia: 0, unidades: 0, porMetodo: [] };

describe('figures of the period', () => {
  const split = venta(NOW - 1000, 50, 20, 'mixto', { pagos: [{ m: 'pm', monto: 20 }, { m: 'efectivo', monto: 30 }] });
  const zelle = venta(NOW - 2000, 10, 4, 'zelle');
  const efectivoAyer = venta(AYER, 5, 2, 'efectivo');
  const devueltaAyer = venta(AYER - 1, 22, 9, 'pm', { devuelta: true, devueltaTs: NOW - 500 });
  const deFebrero = venta(FEB, 99, 40, 'pm');

  it.each([
    ['nothing at all', { ventas: [], gastos: [] }, 'hoy', CERO],
    ['expenses alone give a loss', { ventas: [], gastos: [gasto(NOW - 1, 12.5), gasto(AYER, 7)] }, 'hoy',
      { ...CERO, gastos: 12.5, ganancia: -12.5 }],
    ['expenses alone give a loss, month', { ventas: [], gastos: [gasto(NOW - 1, 12.5), gasto(AYER, 7), gasto(FEB, 50)] },
      'mes', { ...CERO, gastos: 19.5, ganancia: -19.5 }],
    ['a split sale adds each part to its method', { ventas: [split, zelle, efectivoAyer], gastos: [gasto(NOW, 3)] }, 'hoy',
      { count: 2, total: 60, costo: 24, gastos: 3, devol: 0, nDevol: 0, ganancia: 33, unidades: 2,
        porMetodo: [{ key: 'pm', monto: 20 }, { key: 'efectivo', monto: 30 }, { key: 'zelle', monto: 10 }] }],
    ['the month adds yesterday and leaves February out', { ventas: [split, zelle, efectivoAyer, deFebrero], gastos: [] },
      'mes', { count: 3, total: 65, costo: 26, gastos: 0, devol: 0, nDevol: 0, ganancia: 39, unidades: 3,
        porMetodo: [{ key: 'pm', monto: 20 }, { key: 'efectivo', monto: 35 }, { key: 'zelle', monto: 10 }] }],
    ['a sale of yesterday returned today is not in today', { ventas: [zelle, devueltaAyer], gastos: [] }, 'hoy',
      { count: 1, total: 10, costo: 4, gastos: 0, devol: 0, nDevol: 0, ganancia: 6, unidades: 1,
        porMetodo: [{ key: 'zelle', monto: 10 }] }],
    ['a sale of yesterday returned today counts as returned in the month', { ventas: [zelle, devueltaAyer], gastos: [] },
      'mes', { count: 1, total: 10, costo: 4, gastos: 0, devol: 22, nDevol: 1, ganancia: 6, unidades: 1,
        porMetodo: [{ key: 'zelle', monto: 10 }] }],
  ])('%s', (_, datos, tab, esperado) => {
    const { lista, top, ...fig } = figurasPeriodo({ ...datos, productos: productosIniciales() }, tab, NOW);
    expect(fig).toEqual(esperado);
  });

  it('lists every sale of the period in stored order, returned ones included', () => {
    const ventas = [split, zelle, efectivoAyer, devueltaAyer, deFebrero];
    const dato = { ventas, gastos: [], productos: [] };
    expect(figurasPeriodo(dato, 'hoy', NOW).lista).toEqual([split, zelle]);
    expect(figurasPeriodo(dato, 'mes', NOW).lista).toEqual([split, zelle, efectivoAyer, devueltaAyer]);
  });

  it('treats a missing cost as 0 and a sale at midnight as today', () => {
    const v = { ...venta(t(2025, 3, 5, 0, 0), 8, 0, 'pdv'), cost: undefined };
    const fig = figurasPeriodo({ ventas: [v], gastos: [], productos: [] }, 'hoy', NOW);
    expect([fig.total, fig.costo, fig.ganancia]).toEqual([8, 0, 8]);
  });
});

describe('best sellers', () => {
  const CREADO = 1741170000000;
  const productos = [...productosIniciales(), { id: CREADO, name: 'Blusa nueva', emoji: '👚', variants: [] }];
  const v = (ts, items) => ({ id: ts, ts, items, total: 1, cost: 0, method: 'pm' });

  it('ranks by units; ties put starting products by id, then the rest by first occurrence', () => {
    const ventas = [
      v(NOW - 1, [{ talla: 'U', color: '', name: 'Suelta (U)', qty: 2, price: 4 }, linea(CREADO, 2, 15)]),
      v(NOW - 2, [linea(5, 2, 19)]),
      v(NOW - 3, [linea(3, 1, 13), linea(7, 3, 38)]),
      v(NOW - 4, [linea(3, 1, 13), linea(2, 1, 26)]),
      { ...v(NOW - 5, [linea(1, 9, 22)]), devuelta: true, devueltaTs: NOW },
    ];
    const { top } = figurasPeriodo({ ventas, gastos: [], productos }, 'hoy', NOW);
    expect(top).toEqual([
      { n: 'Zapato deportivo', emoji: '👟', q: 3, v: 114 },
      { n: 'Franela oversize', emoji: '👕', q: 2, v: 26 },
      { n: 'Cartera bandolera', emoji: '👜', q: 2, v: 38 },
      { n: 'Suelta (U)', emoji: '👕', q: 2, v: 8 },
      { n: 'Blusa nueva', emoji: '👚', q: 2, v: 30 },
    ]);
  });

  it('names a product that is gone by the line and the default emoji, and counts a missing price as 0', () => {
    const ventas = [v(NOW, [linea(CREADO + 1, 2, undefined, { name: 'Borrado (M · Rosa)' })])];
    const { top } = figurasPeriodo({ ventas, gastos: [], productos }, 'hoy', NOW);
    expect(top).toEqual([{ n: 'Borrado (M · Rosa)', emoji: '👕', q: 2, v: 0 }]);
  });
});

describe('balance receipt values', () => {
  it.each([
    ['hoy', 'Hoy · 05 de marzo'],
    ['mes', 'marzo de 2025'],
  ])('%s prints the period as %s', (tab, texto) => {
    expect(textoPeriodo(tab, NOW)).toBe(texto);
  });

  it('hands the figures and the method names, raw keys for unknown methods', () => {
    const ventas = [
      { id: NOW, ts: NOW, items: [], total: 30, cost: 10, method: 'cripto', pagos: null },
      { id: NOW - 1, ts: NOW - 1, items: [], total: 20, cost: 5, method: 'mixto',
        pagos: [{ m: 'pdv', monto: 5 }, { m: 'pm', monto: 15 }] },
      { id: AYER, ts: AYER, items: [], total: 7, cost: 1, method: 'pm', devuelta: true, devueltaTs: NOW },
    ];
    const fig = figurasPeriodo({ ventas, gastos: [gasto(NOW, 4)], productos: [] }, 'mes', NOW);
    expect(valoresBalance(fig, 'mes', NOW)).toEqual({
      periodo: 'marzo de 2025', total: 50, costo: 15, gastos: 4, devol: 7, ganancia: 31, count: 2,
      porMetodo: [{ name: 'cripto', monto: 30 }, { name: 'Punto de venta', monto: 5 }, { name: 'Pago Móvil', monto: 15 }],
    });
  });
});

describe('looking up a sale of any date', () => {
  const v = (id, ts) => ({ id, ts, total: 1, items: [] });
  const VENTAS = [v(1741100000123, t(2025, 3, 2, 9)), v(1740000045123, t(2025, 2, 28, 18)), v(1740000000777, t(2025, 2, 28, 9)),
    v(1700000000123, t(2023, 11, 14, 12))];
  const ids = (r) => r && r.map((x) => x.id);
  it.each([
    ['the full number (one of each year)', { numero: '00123' }, [1741100000123, 1700000000123]],
    ['the number as printed', { numero: '#45123' }, [1740000045123]],
    ['the last digits', { numero: '123' }, [1741100000123, 1740000045123, 1700000000123]],
    ['a day', { dia: '2025-02-28' }, [1740000045123, 1740000000777]],
    ['a number on a day', { numero: '123', dia: '2025-02-28' }, [1740000045123]],
    ['a number of years ago', { numero: '00123', dia: '2023-11-14' }, [1700000000123]],
    ['nothing there', { numero: '99999' }, []],
    ['nothing typed', { numero: ' #', dia: '' }, null],
    ['a day that is not a date', { dia: 'ayer' }, null],
  ])('%s', (_, criterio, esperado) => expect(ids(buscarVentas(VENTAS, criterio))).toEqual(esperado));
  it('lists at most the given number, newest first', () => {
    expect(ids(buscarVentas(VENTAS, { numero: '3' }, 2))).toEqual([1741100000123, 1740000045123]);
  });
});
