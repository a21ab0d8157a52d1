import { describe, expect, it } from 'vitest';
import { altoPapel, configImpresora } from './impresion.js';

describe('the printer setting as read', () => {
  it.each([
    [{ nombre: 'POS-58', rollo: 58 }, { nombre: 'POS-58', rollo: 58 }],
    [{ nombre: 'POS-80', rollo: '80' }, { nombre: 'POS-80', rollo: 80 }],
    [{ nombre: 'POS', rollo: 76 }, { nombre: 'POS', rollo: 80 }],
    [{ nombre: 7, rollo: 58 }, { nombre: '', rollo: 58 }],
    [null, { nombre: '', rollo: 80 }],
    ['POS-58', { nombre: '', rollo: 80 }],
    [{ rollo: 'toString' }, { nombre: '', rollo: 80 }],
  ])('%j reads as %j', (guardado, leido) => {
    expect(configImpresora(guardado)).toEqual(leido);
  });
});

describe('the paper a receipt takes', () => {
  it.each([
    // 96 CSS px are 25.4 mm; rounded up to a tenth of a mm, then half a millimetre more.
    [377.95, 58, 100.5],
    [378, 80, 100.6],
    [304, 80, 81],
    // Never wider than tall: a print system would turn the page.
    [300, 80, 80],
    [96, 58, 58],
    [0, 58, 58],
    [undefined, 80, 80],
  ])('%s px on a %s mm roll take %s mm', (px, ancho, mm) => {
    expect(altoPapel(px, ancho)).toBe(mm);
  });
});
