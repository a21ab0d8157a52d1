import { describe, it, expect } from 'vitest';
import { aplicarCambio } from '../model/listas.js';
import { textoConfirmarDevolucion } from './devolver.js';
import * as reglas from './devolver.js';

// The lists after the rules' changes.
const reponerStock = (productos, items) => aplicarCambio(productos, reglas.reponerStock(productos, items));
function devolver(listas, ventaId, now) {
  const c = reglas.devolver(listas, ventaId, now);
  return c && Object.fromEntries(Object.entries(c).map(([k, cambio]) => [k, aplicarCambio(listas[k], cambio)]));
}

const NOW = new Date(2025, 2, 5, 16, 0).getTime();
const v = (talla, color, stock) => ({ talla, color, stock });
const PRODUCTOS = [
  { id: 1, name: 'Vestido', variants: [v('S', 'Rosa', 0), v('M', 'Rosa', 3), v('M', 'Azul', 1)] },
  { id: 2, name: 'Jean', variants: [v('28', 'Azul', 4), v('30', 'Azul', '2')] },
  { id: 5, name: 'Cartera', variants: [v('Único', '', 4)] },
];
const l = (productId, talla, color, qty) => ({ productId, talla, color, name: 'x', qty, price: 10, cost: 4 });
const stocks = (ps) => Object.fromEntries(ps.map((p) => [p.id, p.variants.map((x) => x.stock)]));

describe('stock put back by a return', () => {
  it.each([
    ['exact size and colour', [l(1, 'M', 'Rosa', 2)], { 1: [0, 5, 1], 2: [4, '2'], 5: [4] }],
    ['each size of a product by its own quantity', [l(2, '28', 'Azul', 1), l(2, '30', 'Azul', 2)],
      { 1: [0, 3, 1], 2: [5, 4], 5: [4] }],
    ['an empty colour matches an empty colour', [l(5, 'Único', '', 1)], { 1: [0, 3, 1], 2: [4, '2'], 5: [5] }],
    ['a colour renamed since the sale puts nothing back', [l(1, 'M', 'rosa', 2)], { 1: [0, 3, 1], 2: [4, '2'], 5: [4] }],
    ['a deleted product puts nothing back', [l(9, 'M', 'Rosa', 2)], { 1: [0, 3, 1], 2: [4, '2'], 5: [4] }],
    ['two lines of the same variant: the first one counts', [l(1, 'S', 'Rosa', 1), l(1, 'S', 'Rosa', 4)],
      { 1: [1, 3, 1], 2: [4, '2'], 5: [4] }],
  ])('%s', (_, items, esperado) => {
    expect(stocks(reponerStock(PRODUCTOS, items))).toEqual(esperado);
  });

  it('leaves untouched products as the same records and never changes the input', () => {
    const antes = structuredClone(PRODUCTOS);
    const out = reponerStock(PRODUCTOS, [l(1, 'M', 'Rosa', 1)]);
    expect(out[1]).toBe(PRODUCTOS[1]);
    expect(out[0].variants[0]).toBe(PRODUCTOS[0].variants[0]);
    expect(PRODUCTOS).toEqual(antes);
  });

  it('reads a stock that is not a number as 0', () => {
    const ps = [{ id: 1, variants: [v('M', 'Rosa', 'abc')] }];
    expect(reponerStock(ps, [l(1, 'M', 'Rosa', 2)])[0].variants[0].stock).toBe(2);
  });
});

describe('returning a sale', () => {
  const venta = { id: 1741100000123, ts: NOW - 3600e3, items: [l(1, 'M', 'Rosa', 2), l(9, 'L', 'Negro', 1)],
    total: 43.2, cost: 12, method: 'pm', pagos: null, origen: 'Raruzu' };
  const otra = { id: 1741100000999, ts: NOW - 10, items: [l(2, '28', 'Azul', 1)], total: 26, cost: 11, method: 'pm' };
  const previa = { id: 1, ts: 1, ventaId: 7, total: 3, items: [] };

  it('asks with the sale number and total', () => {
    expect(textoConfirmarDevolucion(venta)).toBe('¿Devolver la venta #00123 por $43.20? El stock vuelve al inventario.');
  });

  it('marks the sale, puts back what still exists and records the return at the front', () => {
    const r = devolver({ ventas: [otra, venta], productos: PRODUCTOS, devoluciones: [previa] }, venta.id, NOW);
    expect(r.ventas).toEqual([otra, { ...venta, devuelta: true, devueltaTs: NOW }]);
    expect(r.ventas[0]).toBe(otra);
    expect(stocks(r.productos)).toEqual({ 1: [0, 5, 1], 2: [4, '2'], 5: [4] });
    expect(r.devoluciones).toEqual([{ id: NOW, ts: NOW, ventaId: venta.id, total: 43.2, items: venta.items }, previa]);
    expect(Object.keys(r.devoluciones[0])).toEqual(['id', 'ts', 'ventaId', 'total', 'items']);
  });

  it('refuses a sale already returned or not there', () => {
    const hecha = { ...venta, devuelta: true, devueltaTs: NOW - 5 };
    expect(devolver({ ventas: [hecha], productos: PRODUCTOS, devoluciones: [] }, venta.id, NOW)).toBeNull();
    expect(devolver({ ventas: [otra], productos: PRODUCTOS, devoluciones: [] }, venta.id, NOW)).toBeNull();
  });
});
