import { describe, it, expect } from 'vitest';
import { modeloHome, listaCorta } from './inicio.js';

const NOW = new Date(2025, 3, 15, 18).getTime();
const HOY = new Date(2025, 3, 15).getTime();
const prod = (id, stocks, cost = 1) => ({ id, name: `P${id}`, cost, variants: stocks.map((stock) => ({ talla: 'M', color: '', stock })) });

describe('home figures', () => {
  it('today from local midnight on, returned sales left out, garments and sales counted', () => {
    const ventas = [
      { ts: NOW, total: 30, cost: 10, items: [{ qty: 2 }, { qty: 1 }] },
      { ts: HOY, total: 12, items: [{ qty: 1 }] }, // no cost: counts 0
      { ts: HOY + 5, total: 99, cost: 50, devuelta: true, items: [{ qty: 4 }] },
      { ts: HOY - 1, total: 77, cost: 7, items: [{ qty: 9 }] },
    ];
    expect(modeloHome(ventas, [], NOW)).toMatchObject({ totalHoy: 42, costoHoy: 10, gananciaHoy: 32, uniHoy: 4, nHoy: 2 });
  });

  it('no sales today: zeros', () => {
    expect(modeloHome(undefined, undefined, NOW)).toMatchObject({ totalHoy: 0, gananciaHoy: 0, uniHoy: 0, nHoy: 0, uniInv: 0, nProductos: 0 });
  });

  it('stock lists: exactly 0 (no variants too) is sold out, 1 to 3 is low, 4 is in no list', () => {
    const productos = [prod(1, [0, 0]), prod(2, [1, 2], 5), prod(3, [4]), { id: 4, name: 'P4' }, prod(5, [1]), prod(6, [3], 2)];
    const h = modeloHome([], productos, NOW);
    expect(h.agotados.map((p) => p.id)).toEqual([1, 4]);
    expect(h.bajos.map((b) => [b.p.id, b.stock])).toEqual([[2, 3], [5, 1], [6, 3]]);
    expect(h.uniInv).toBe(11);
    expect(h.invCosto).toBe(3 * 5 + 4 + 1 + 3 * 2);
    expect(h.nProductos).toBe(6);
  });
});

describe('alert lists', () => {
  it.each([
    [[], ''],
    [['a'], 'a'],
    [['a', 'b', 'c', 'd'], 'a, b, c, d'],
    [['a', 'b', 'c', 'd', 'e', 'f'], 'a, b, c, d +2'],
  ])('%j → %s', (l, txt) => expect(listaCorta(l)).toBe(txt));
});
