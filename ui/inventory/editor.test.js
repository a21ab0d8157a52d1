import { describe, it, expect } from 'vitest';
import { TALLAS_CALZ, TALLAS_ROPA, productosIniciales } from '../model/catalogo.js';
import {
  agregarFila, agregarTallas, copiaTrabajo, esValido, filaRepetida, leerStock, precios, productoGuardado,
  quitarFila, semaforoDe, sugerencia, textoRepetida,
} from './editor.js';

const NOW = 1741200000000;
const fila = (talla, color = '', stock = '0') => ({ talla, color, stock });
const tallas = (rows) => rows.map((r) => `${r.talla}/${r.color}/${r.stock}`);

describe('working copy', () => {
  it('a new product opens with one M row with stock 1, Vestidos and 👕', () => {
    expect(copiaTrabajo(null)).toEqual({ name: '', cat: 'Vestidos', emoji: '👕', cost: '', price: '', img: null,
      codigo: '', variants: [fila('M', '', '1')] });
  });

  it('copies every row so edits never touch the stored product', () => {
    const p = productosIniciales()[0];
    const w = copiaTrabajo(p);
    w.variants[0].stock = '99';
    w.variants.push(fila('XL'));
    expect(p.variants).toEqual(productosIniciales()[0].variants);
    expect(w.cost).toBe('9');
    expect(w.price).toBe('22');
  });
});

describe('save step', () => {
  const base = { ...copiaTrabajo(null), name: '  Falda  ', price: '15' };

  it('a name and a price are enough: cost 0, name trimmed, the creation time as id', () => {
    expect(productoGuardado(base, { now: NOW })).toEqual({ id: NOW, name: 'Falda', cat: 'Vestidos', emoji: '👕',
      cost: 0, price: 15, variants: [{ talla: 'M', color: '', stock: 1 }] });
  });

  it('keeps the id of an edited product', () => {
    expect(productoGuardado(base, { id: 7, now: NOW }).id).toBe(7);
  });

  it.each([
    ['2.7', 2], ['2,7', 2], ['-3', 0], ['', 0], ['12', 12], ['0.4', 0],
  ])('a stock typed as "%s" saves %i', (t, want) => {
    expect(leerStock(t)).toBe(want);
    const w = { ...base, variants: [fila('M', '', t)] };
    expect(esValido(w)).toBe(true);
    expect(productoGuardado(w, { now: NOW }).variants[0].stock).toBe(want);
  });

  it.each([['abc'], ['3abc'], ['−3'], ['1.000,5'], ['200000']])('a stock typed as "%s" is refused', (t) => {
    expect(esValido({ ...base, variants: [fila('M', '', t)] })).toBe(false);
  });

  it('reads cost and price with a decimal comma', () => {
    expect(productoGuardado({ ...base, cost: '9,5', price: '22,75' }, { now: NOW })).toMatchObject({ cost: 9.5, price: 22.75 });
  });

  it.each([
    ['   ', undefined], ['', undefined], [' 7591 ', '7591'],
  ])('a barcode "%s" saves as %s', (codigo, want) => {
    const p = productoGuardado({ ...base, codigo }, { now: NOW });
    expect(p.codigo).toBe(want);
    expect('codigo' in p).toBe(want !== undefined);
  });

  it('trims sizes and colours, keeps row order and the photo', () => {
    const w = { ...base, img: 'data:image/jpeg;base64,AA', variants: [fila(' L ', ' Rosa ', '2'), fila('S', '', '1')] };
    const p = productoGuardado(w, { now: NOW });
    expect(p.variants).toEqual([{ talla: 'L', color: 'Rosa', stock: 2 }, { talla: 'S', color: '', stock: 1 }]);
    expect(p.img).toBe(w.img);
    expect('img' in productoGuardado(base, { now: NOW })).toBe(false);
  });
});

describe('validity', () => {
  const ok = { ...copiaTrabajo(null), name: 'Falda', price: '15' };
  it.each([
    ['name and price', {}, true],
    ['cost blank is fine', { cost: '' }, true],
    ['a name of spaces', { name: '   ' }, false],
    ['price 0', { price: '0' }, false],
    ['a negative price', { price: '-4' }, false],
    ['a price that does not read as a number', { price: 'abc' }, false],
    ['a blank price', { price: '' }, false],
    ['a price with trailing letters', { price: '15abc' }, false],
    ['a price of 1e308', { price: '1e308' }, false],
    ['a price beyond a million', { price: '1000001' }, false],
    ['a cost that does not read as a number (it would save as 0)', { cost: 'nueve' }, false],
    ['a cost with thousands separators', { cost: '1.200,50' }, false],
    ['a price with a decimal comma', { price: '15,5' }, true],
    ['no rows', { variants: [] }, false],
    ['a row without a size', { variants: [fila('M'), fila('  ')] }, false],
    ['two rows with the same size and colour', { variants: [fila('M', 'Rosa'), fila('M', 'Rosa')] }, false],
    ['the same pair once spaces are trimmed', { variants: [fila('M', 'Rosa'), fila(' M', 'Rosa ')] }, false],
    ['the same size in two colours', { variants: [fila('M', 'Rosa'), fila('M', 'Azul')] }, true],
    ['colour compared as exact text', { variants: [fila('M', 'Rosa'), fila('M', 'rosa')] }, true],
  ])('%s → %s', (_, cambio, want) => {
    expect(esValido({ ...ok, ...cambio })).toBe(want);
  });

  it('names the repeated pair', () => {
    const par = filaRepetida([fila('S'), fila('M', 'Rosa'), fila('M ', ' Rosa')]);
    expect(textoRepetida(par)).toBe('Hay dos filas con la misma talla y color (M · Rosa). Cámbialas o bórralas para guardar.');
    expect(textoRepetida(filaRepetida([fila('M'), fila('M')]))).toContain('(M)');
    expect(filaRepetida([fila('M'), fila('L')])).toBeNull();
    expect(filaRepetida([fila(''), fila(' ')])).toBeNull();
  });
});

describe('rows and size runs', () => {
  it('the clothing run on a new product adds XS S L XL XXL after M, then shoes keep M and add 35–44', () => {
    const w = copiaTrabajo(null);
    const ropa = agregarTallas(w.variants, TALLAS_ROPA);
    expect(tallas(ropa)).toEqual(['M//1', 'XS//0', 'S//0', 'L//0', 'XL//0', 'XXL//0']);
    const ambos = agregarTallas([fila('M', '', '1')], TALLAS_CALZ);
    expect(tallas(ambos)).toEqual(['M//1', ...TALLAS_CALZ.map((t) => `${t}//0`)]);
  });

  it('new rows take the first row\'s colour; blank rows go; sizes present in any colour are skipped', () => {
    const rows = [fila('S', 'Rosa', '2'), fila('', 'Azul'), fila('L', 'Azul', '3')];
    expect(tallas(agregarTallas(rows, TALLAS_ROPA))).toEqual(
      ['S/Rosa/2', 'L/Azul/3', 'XS/Rosa/0', 'M/Rosa/0', 'XL/Rosa/0', 'XXL/Rosa/0']);
  });

  it('a run on no rows adds the whole run without colour', () => {
    expect(tallas(agregarTallas([], TALLAS_ROPA))).toEqual(TALLAS_ROPA.map((t) => `${t}//0`));
  });

  it('a blank row added by hand keeps the last colour and disappears when a run is added', () => {
    const rows = agregarFila([fila('M', 'Rosa', '1'), fila('L', 'Negro', '1')]);
    expect(rows.at(-1)).toEqual(fila('', 'Negro', '0'));
    expect(agregarFila([])).toEqual([fila('', '', '0')]);
    expect(agregarTallas(rows, ['M', 'L']).some((r) => r.talla === '')).toBe(false);
  });

  it('removing a row removes only that row', () => {
    expect(tallas(quitarFila([fila('S'), fila('M'), fila('L')], 1))).toEqual(['S//0', 'L//0']);
  });
});

describe('pricing', () => {
  it.each([
    [9, 1.5, '13.5', '×1.5 ($13.50)'],
    [9, 2, '18', '×2 ($18.00)'],
    // 8.325 is stored just below the half: the price text and its label round it the same way.
    [3.33, 2.5, '8.32', '×2.5 ($8.32)'],
    [0.1, 3, '0.3', '×3 ($0.30)'],
    [1234.5, 3, '3703.5', '×3 ($3.703.50)'],
  ])('cost %s × %s writes "%s", label "%s"', (c, m, texto, label) => {
    expect(sugerencia(c, m)).toEqual({ texto, label });
  });

  it.each([
    ['cost 9 price 22: markup on cost', '9', '22', 13, 144.444],
    ['price below cost is negative', '10', '8', -2, -20],
    ['no cost gives no markup', '', '10', 10, 0],
  ])('%s', (_, cost, price, marg, margPct) => {
    const r = precios({ cost, price });
    expect(r.marg).toBeCloseTo(marg, 9);
    expect(r.margPct).toBeCloseTo(margPct, 3);
  });

  it.each([
    ['absent settings', undefined, { amarillo: 25, verde: 40 }],
    ['stored thresholds', { semaforo: { amarillo: 10, verde: 20 } }, { amarillo: 10, verde: 20 }],
    ['thresholds typed as text', { semaforo: { amarillo: '15', verde: '30' } }, { amarillo: 15, verde: 30 }],
    ['a record without semaforo', { margenManual: '35' }, { amarillo: 25, verde: 40 }],
    ['unreadable thresholds fall back one by one', { semaforo: { amarillo: 'x', verde: 0 } }, { amarillo: 25, verde: 0 }],
    ['a stored text instead of a record', 'basura', { amarillo: 25, verde: 40 }],
  ])('traffic-light thresholds from %s', (_, fin, want) => {
    expect(semaforoDe(fin)).toEqual(want);
  });
});
