import { describe, it, expect } from 'vitest';
import { productosIniciales } from '../model/catalogo.js';
import { aplicarCambio } from '../model/listas.js';
import {
  ajustarStock, chips, conGrupos, copiaDuplicado, estadoStock, figuras, filas, listaVisible, nReponer,
} from './lista.js';
import * as reglas from './lista.js';

// Each change as the catalogue it leaves.
const guardar = (productos, p) => aplicarCambio(productos, reglas.guardar(productos, p));
const borrar = (productos, id) => aplicarCambio(productos, reglas.borrar(productos, id));

const prod = (id, name, cat, stocks, extra = {}) => ({
  id, name, cat, emoji: '👕', cost: 1, price: 2,
  variants: stocks.map((s, i) => ({ talla: `T${i}`, color: '', stock: s })), ...extra,
});

// Stored order matters for the stable stock sort: b, d and e share 2 units.
const FIX = [
  prod(10, 'vestido azul', 'Vestidos', [2], { codigo: 'ABC-777' }),
  prod(30, 'Ñandú top', 'Tops', [0]),
  prod(20, 'Árbol top', 'Tops', [1, 1]),
  prod(40, 'cartera', 'Accesorios', [5]),
  prod(5, 'Bota', 'Calzado', [2]),
  prod(50, 'Zapato raro', 'Sin categoría', [7]),
];
const nombres = (l) => l.map((p) => p.name);

describe('visible list', () => {
  it.each([
    ['category order sorts categories by name, not by CATS, then names (locale-aware)', { orden: 'cat' },
      ['cartera', 'Bota', 'Zapato raro', 'Árbol top', 'Ñandú top', 'vestido azul']],
    ['A–Z ignores case and puts accented letters with their base letter', { orden: 'az' },
      ['Árbol top', 'Bota', 'cartera', 'Ñandú top', 'vestido azul', 'Zapato raro']],
    ['least stock first keeps equal stocks in stored order', { orden: 'stock' },
      ['Ñandú top', 'vestido azul', 'Árbol top', 'Bota', 'cartera', 'Zapato raro']],
    ['most recent first is by id, descending', { orden: 'nuevo' },
      ['Zapato raro', 'cartera', 'Ñandú top', 'Árbol top', 'vestido azul', 'Bota']],
    ['search is trimmed and case-blind on the name', { q: '  TOP ', orden: 'az' }, ['Árbol top', 'Ñandú top']],
    ['search finds a barcode, case-blind', { q: 'abc-7' }, ['vestido azul']],
    ['a product without a barcode is not matched by a code search', { q: '777' }, ['vestido azul']],
    ['a category filter keeps only that category', { cat: 'Tops', orden: 'az' }, ['Árbol top', 'Ñandú top']],
    ['the restock filter keeps 3 units or fewer, 0 included', { reponer: true, orden: 'az' },
      ['Árbol top', 'Bota', 'Ñandú top', 'vestido azul']],
    ['filters combine', { reponer: true, cat: 'Tops', q: 'ñan' }, ['Ñandú top']],
    ['search ignores accents both ways', { q: 'nandu' }, ['Ñandú top']],
    ['search ignores accents typed on a plain name', { q: 'vestído' }, ['vestido azul']],
    ['a search matching nothing gives an empty list', { q: 'zzz' }, []],
    ['every word of a search, in any order, in the name, category or code', { q: 'abc vestidos AZUL' }, ['vestido azul']],
    ['a category word finds the products of that category', { q: 'tops', orden: 'az' }, ['Árbol top', 'Ñandú top']],
  ])('%s', (_, filtros, want) => {
    expect(nombres(listaVisible(FIX, filtros))).toEqual(want);
  });

  it('keeps each order right as the catalogue changes', () => {
    let lista = FIX;
    for (const orden of ['cat', 'az', 'stock', 'nuevo']) listaVisible(lista, { orden });
    lista = guardar(lista, { ...FIX[4], name: 'Zorro', variants: [{ talla: 'U', color: '', stock: 0 }] });
    lista = borrar(lista, 40);
    lista = guardar(lista, prod(60, 'Abrigo', 'Tops', [9]));
    expect(nombres(listaVisible(lista, { orden: 'az' }))).toEqual(['Abrigo', 'Árbol top', 'Ñandú top', 'vestido azul',
      'Zapato raro', 'Zorro']);
    expect(nombres(listaVisible(lista, { orden: 'stock' }))).toEqual(['Ñandú top', 'Zorro', 'vestido azul', 'Árbol top',
      'Zapato raro', 'Abrigo']);
    expect(nombres(listaVisible(lista, { orden: 'nuevo' }))).toEqual(['Abrigo', 'Zapato raro', 'Ñandú top', 'Árbol top',
      'vestido azul', 'Zorro']);
    expect(filas(lista, { orden: 'cat' }).map((f) => (f.tipo === 'grupo' ? `#${f.cat}` : f.p.name))).toEqual(['#Calzado', 'Zorro',
      '#Sin categoría', 'Zapato raro', '#Tops', 'Abrigo', 'Árbol top', 'Ñandú top', '#Vestidos', 'vestido azul']);
  });

  it('never reorders the stored list', () => {
    const copia = structuredClone(FIX);
    listaVisible(FIX, { orden: 'az' });
    expect(FIX).toEqual(copia);
  });
});

describe('group headers', () => {
  it.each([
    [{ orden: 'cat' }, true],
    [{ orden: 'cat', reponer: true }, true],
    [{ orden: 'cat', q: 'a' }, false],
    [{ orden: 'cat', q: ' ' }, false],
    [{ orden: 'cat', cat: 'Tops' }, false],
    [{ orden: 'az' }, false],
    [{ orden: 'stock' }, false],
    [{ orden: 'nuevo' }, false],
  ])('%o → %s', (filtros, want) => {
    expect(conGrupos(filtros)).toBe(want);
    expect(filas(FIX, filtros).some((f) => f.tipo === 'grupo')).toBe(want);
  });

  it('puts one header before each run of a category, the first flagged', () => {
    const out = filas(FIX, { orden: 'cat' }).map((f) => (f.tipo === 'grupo' ? `#${f.cat}${f.primero ? '!' : ''}` : f.p.id));
    expect(out).toEqual(['#Accesorios!', 40, '#Calzado', 5, '#Sin categoría', 50, '#Tops', 20, 30, '#Vestidos', 10]);
  });
});

describe('figures, chips and the restock count', () => {
  it('covers the starting catalogue', () => {
    const ini = productosIniciales();
    expect(figuras(ini)).toEqual({ invertido: 433, venta: 1055, ganancia: 622 });
    expect(nReponer(ini)).toBe(0);
    expect(chips(ini)).toEqual([{ cat: 'Todas', n: 7 }, { cat: 'Vestidos', n: 1 }, { cat: 'Pantalones', n: 1 },
      { cat: 'Tops', n: 2 }, { cat: 'Calzado', n: 2 }, { cat: 'Accesorios', n: 1 }]);
  });

  it('counts restock over every product, and a category outside CATS gets no chip', () => {
    expect(nReponer(FIX)).toBe(4);
    expect(chips(FIX).map((c) => `${c.cat}·${c.n}`)).toEqual(['Todas·6', 'Vestidos·1', 'Tops·2', 'Calzado·1', 'Accesorios·1']);
  });

  it('is all zero on an empty catalogue', () => {
    expect(figuras([])).toEqual({ invertido: 0, venta: 0, ganancia: 0 });
    expect(chips([])).toEqual([{ cat: 'Todas', n: 0 }]);
    expect(nReponer([])).toBe(0);
    expect(filas([], {})).toEqual([]);
  });

  it.each([
    [0, 'Agotado', 'agotado'],
    [1, '1 en stock', 'bajo'],
    [3, '3 en stock', 'bajo'],
    [4, '4 en stock', 'normal'],
  ])('stock %i reads "%s" (%s)', (s, txt, nivel) => {
    expect(estadoStock(s)).toEqual({ txt, nivel });
  });
});

describe('list operations', () => {
  it('save replaces in place by id, or appends', () => {
    const editado = { ...FIX[2], name: 'nuevo nombre' };
    const a = guardar(FIX, editado);
    expect(a[2]).toBe(editado);
    expect(a).toHaveLength(FIX.length);
    const nuevo = prod(99, 'x', 'Otros', [1]);
    expect(guardar(FIX, nuevo).at(-1)).toBe(nuevo);
    expect(FIX[2].name).toBe('Árbol top');
  });

  it('borrar removes only that id', () => {
    expect(borrar(FIX, 30).map((p) => p.id)).toEqual([10, 20, 40, 5, 50]);
  });

  it('a duplicate keeps the look and sizes, drops id and barcode, zeroes every stock', () => {
    const src = { ...FIX[0], img: 'data:image/jpeg;base64,AA', variants: [{ talla: 'M', color: 'Rosa', stock: 4 },
      { talla: 'L', color: 'Rosa', stock: 2 }] };
    const d = copiaDuplicado(src);
    expect(d).toEqual({ name: 'vestido azul', cat: 'Vestidos', emoji: '👕', cost: 1, price: 2, img: src.img,
      variants: [{ talla: 'M', color: 'Rosa', stock: 0 }, { talla: 'L', color: 'Rosa', stock: 0 }] });
    expect('id' in d || 'codigo' in d).toBe(false);
    expect(src.variants[0].stock).toBe(4);
  });

  it.each([
    ['minus lowers by one', 3, -1, 2],
    ['minus stops at 0', 0, -1, 0],
    ['plus raises by one', 0, 1, 1],
    ['a stock that is not a number counts as 0 (plus)', 'x', 1, 1],
    ['a stock that is not a number counts as 0 (minus)', undefined, -1, 0],
    ['a numeric text is read as its number', '5', 1, 6],
  ])('quick stock: %s', (_, antes, delta, despues) => {
    const p = prod(1, 'a', 'Tops', [9, antes]);
    const r = ajustarStock(p, 1, delta);
    expect(r.variants.map((v) => v.stock)).toEqual([9, despues]);
    expect(p.variants[1].stock).toBe(antes);
  });
});
