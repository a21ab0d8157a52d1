import { describe, expect, it } from 'vitest';
import { CATS, EMOJIS, ORIGENES, PRODUCTOS_INIT, TALLAS_CALZ, TALLAS_ROPA, catsEnUso, invValor,
  productosIniciales, stockOf, vLabel } from './catalogo.js';

describe('vocabularies', () => {
  it('lists the categories, sizes and origins in their fixed order', () => {
    expect(CATS).toEqual(['Vestidos', 'Pantalones', 'Tops', 'Calzado', 'Ropa interior', 'Deportivo',
      'Accesorios', 'Niños', 'Otros']);
    expect(TALLAS_ROPA).toEqual(['XS', 'S', 'M', 'L', 'XL', 'XXL']);
    expect(TALLAS_CALZ).toEqual(['35', '36', '37', '38', '39', '40', '41', '42', '43', '44']);
    expect(ORIGENES).toEqual(['Raruzu', 'Delivery']);
  });
  it('offers 34 icons, the sunglasses and shopping bags with the presentation selector', () => {
    expect(EMOJIS).toHaveLength(34);
    expect(new Set(EMOJIS).size).toBe(34);
    expect(EMOJIS[0]).toBe('👗');
    expect(EMOJIS[29]).toBe('\u{1F576}\u{FE0F}');
    expect(EMOJIS[33]).toBe('\u{1F6CD}\u{FE0F}');
    expect(EMOJIS.filter((e) => e.includes('\u{FE0F}'))).toHaveLength(2);
  });
});

describe('starting catalogue', () => {
  const figures = [[1, 5, 45, 110], [2, 6, 66, 156], [3, 15, 75, 195], [4, 4, 56, 128], [5, 4, 32, 76],
    [6, 9, 63, 162], [7, 6, 96, 228]];
  it.each(figures)('product %s holds %s units, %s at cost, %s at price', (id, units, atCost, atPrice) => {
    const p = PRODUCTOS_INIT.find((x) => x.id === id);
    expect(stockOf(p)).toBe(units);
    expect(invValor([p], 'cost')).toBe(atCost);
    expect(invValor([p], 'price')).toBe(atPrice);
  });
  it('adds up to 49 units, $433 at cost and $1055 at sale prices', () => {
    expect(PRODUCTOS_INIT.map((p) => p.id)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(PRODUCTOS_INIT.reduce((s, p) => s + stockOf(p), 0)).toBe(49);
    expect(invValor(PRODUCTOS_INIT, 'cost')).toBe(433);
    expect(invValor(PRODUCTOS_INIT, 'price')).toBe(1055);
  });
  it('has only product 7 with a code, and no photos', () => {
    expect(PRODUCTOS_INIT.filter((p) => 'codigo' in p).map((p) => [p.id, p.codigo])).toEqual([[7, '7591234017']]);
    expect(PRODUCTOS_INIT.some((p) => 'img' in p)).toBe(false);
  });
  it('hands out copies that do not share the table', () => {
    const a = productosIniciales();
    a[0].variants[1].stock = 99;
    expect(PRODUCTOS_INIT[0].variants[1].stock).toBe(3);
  });
  it('shows the chips of the categories in use', () => {
    expect(catsEnUso(PRODUCTOS_INIT)).toEqual(['Vestidos', 'Pantalones', 'Tops', 'Calzado', 'Accesorios']);
  });
});

describe('stock helpers', () => {
  it.each([
    [{ variants: [{ stock: 0 }, { stock: '3' }, { stock: 'mucho' }] }, 3],
    [{ variants: [] }, 0],
    [{}, 0],
    [{ variants: [null, { stock: 2 }] }, 2],
  ])('stockOf %j is %s', (p, n) => expect(stockOf(p)).toBe(n));

  it.each([
    [{ talla: 'M', color: '' }, 'M'], [{ talla: 'M', color: '—' }, 'M'], [{ talla: 'M', color: 'Rosa' }, 'M · Rosa'],
    [{ talla: 'Único' }, 'Único'],
  ])('vLabel %j is %s', (x, t) => expect(vLabel(x)).toBe(t));

  it('values an empty list at 0 and a missing cost at 0', () => {
    expect(invValor([], 'cost')).toBe(0);
    expect(invValor([{ price: 5, variants: [{ stock: 2 }] }], 'cost')).toBe(0);
    expect(invValor([{ price: '5', variants: [{ stock: 2 }] }], 'price')).toBe(10);
  });
});
