import { describe, expect, it } from 'vitest';
import { PRODUCTOS_INIT, productosIniciales } from '../model/catalogo.js';
import { agregarUnidad, cambiarQty, chipsCategorias, filtrarProductos, quitarLinea, resolverEscaneo,
  TODAS, unidadesCarrito } from './carrito.js';

const P = (id) => PRODUCTOS_INIT.find((p) => p.id === id);
const V = (id, talla) => P(id).variants.find((v) => v.talla === talla);
const con = (...pares) => pares.reduce((c, [id, talla]) => agregarUnidad(c, P(id), V(id, talla)), []);

describe('adding units', () => {
  it('creates a line with the product data of the moment and the stock as maximum', () => {
    expect(con([1, 'M'])).toEqual([{ key: '1|M|Rosa', productId: 1, name: 'Vestido midi floral', emoji: '👗',
      talla: 'M', color: 'Rosa', price: 22, cost: 9, qty: 1, max: 3 }]);
  });
  it('raises an existing line in place and keeps the order of first addition', () => {
    const c = con([2, '28'], [1, 'M'], [2, '28']);
    expect(c.map((l) => [l.key, l.qty])).toEqual([['2|28|Azul', 2], ['1|M|Rosa', 1]]);
    expect(unidadesCarrito(c)).toBe(3);
  });
  it.each([
    ['a variant with stock 0', [[1, 'S']], []],
    ['beyond a stock of 2', [[1, 'L'], [1, 'L'], [1, 'L']], [['1|L|Rosa', 2]]],
    ['beyond a stock of 1', [[4, '36'], [4, '36']], [['4|36|Nude', 1]]],
  ])('ignores an addition %s', (_, adds, lines) => {
    expect(con(...adds).map((l) => [l.key, l.qty])).toEqual(lines);
  });
  it('counts a stock written as text, and treats an unreadable one as 0', () => {
    const p = { id: 9, name: 'X', price: 1, cost: 0, variants: [{ talla: 'M', color: '', stock: '1' }, { talla: 'L', color: '', stock: 'x' }] };
    let c = agregarUnidad([], p, p.variants[0]);
    c = agregarUnidad(c, p, p.variants[0]);
    c = agregarUnidad(c, p, p.variants[1]);
    expect(c.map((l) => [l.key, l.qty, l.max])).toEqual([['9|M|', 1, 1]]);
  });
  it.each([[null], ['caro'], [NaN]])('adds nothing of a product whose price is stored as %j', (price) => {
    const p = { id: 9, name: 'X', price, cost: 0, variants: [{ talla: 'M', color: '', stock: 3 }] };
    expect(agregarUnidad([], p, p.variants[0])).toEqual([]);
  });
});

describe('changing quantities', () => {
  const c = con([1, 'L']);
  it.each([
    [+1, 2], [-1, 1], [+5, 2],
  ])('moving by %s from 1 gives %s (between 1 and the maximum 2)', (d, q) => {
    expect(cambiarQty(c, '1|L|Rosa', d)[0].qty).toBe(q);
  });
  it('removes a line whatever its quantity', () => {
    const c2 = cambiarQty(con([1, 'L'], [2, '28']), '1|L|Rosa', +1);
    expect(quitarLinea(c2, '1|L|Rosa').map((l) => l.key)).toEqual(['2|28|Azul']);
  });
});

describe('listing', () => {
  const names = (ps) => ps.map((p) => p.name);
  it.each([
    ['', TODAS, 7],
    ['jean', TODAS, ['Jean mom fit']],
    ['  JEAN ', TODAS, ['Jean mom fit']],
    ['759', TODAS, ['Zapato deportivo']],
    ['', 'Tops', ['Franela oversize', 'Camisa manga larga']],
    ['camisa', 'Calzado', []],
    ['zapatos', TODAS, []],
  ])('search %j under %s', (q, cat, expected) => {
    const r = filtrarProductos(PRODUCTOS_INIT, q, cat);
    if (typeof expected === 'number') expect(r).toHaveLength(expected);
    else expect(names(r)).toEqual(expected);
  });
  it.each([
    ['pantalon', 'Pantalón tiro alto'], ['nino', 'Conjunto niño'], ['NIÑO', 'Conjunto niño'], ['CAMION', 'Camión'],
    ['pantalón', 'Pantalon sin acento'],
  ])('ignores accents and case: %j finds %s', (q, name) => {
    const ps = [{ id: 1, name: 'Pantalón tiro alto', cat: 'Pantalones' }, { id: 2, name: 'Conjunto niño', cat: 'Niños' },
      { id: 3, name: 'Camión', cat: 'Otros' }, { id: 4, name: 'Pantalon sin acento', cat: 'Pantalones' }];
    expect(names(filtrarProductos(ps, q, TODAS))).toContain(name);
  });
  it('lists a product of an unknown category only under Todas', () => {
    const ps = [...PRODUCTOS_INIT, { id: 8, name: 'Raro', cat: 'Bisutería', variants: [] }];
    expect(chipsCategorias(ps)).toEqual(['Todas', 'Vestidos', 'Pantalones', 'Tops', 'Calzado', 'Accesorios']);
    expect(names(filtrarProductos(ps, 'raro', TODAS))).toEqual(['Raro']);
  });
});

describe('scanning', () => {
  const ps = PRODUCTOS_INIT;
  const z = (talla) => ['7', talla];
  it.each([
    ['an empty text', [], '   ', 'nada'],
    ['a code of nothing', [], '123', 'nada'],
    ['a part of a code', [], '759123', 'nada'],
    ['a name', [], 'Jean mom fit', 'nada'],
    ['the code with three sizes free', [], '7591234017', 'elegir'],
    ['the code padded with spaces', [], ' 7591234017 ', 'elegir'],
    ['the code when only 40 has units free', [z('38'), z('38'), z('42')], '7591234017', 'agregar'],
    ['the code when every unit is in the cart',
      [z('38'), z('38'), z('42'), z('40'), z('40'), z('40')], '7591234017', 'agotado'],
  ])('%s gives %s', (_, adds, texto, tipo) => {
    const cart = adds.reduce((c, [id, t]) => agregarUnidad(c, P(Number(id)), V(Number(id), t)), []);
    const r = resolverEscaneo(ps, cart, texto);
    expect(r.tipo).toBe(tipo);
    if (tipo === 'agregar') expect(r.variante.talla).toBe('40');
    if (tipo !== 'nada') expect(r.producto.id).toBe(7);
  });
  it('matches a code in capitals against one stored in lower case, chip ignored, first in order', () => {
    const cat = productosIniciales();
    cat[0].codigo = 'abc-1';
    cat[1].codigo = 'ABC-1';
    const r = resolverEscaneo(cat, [], 'ABC-1');
    expect(r.producto.id).toBe(1);
    expect(r.tipo).toBe('elegir');
  });
});
