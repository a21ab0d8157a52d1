import { describe, expect, it } from 'vitest';
import { ALTO_MIN_MM, altoPapel, configImpresora } from './impresion.js';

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
    [377.95, 100.5],
    [378, 100.6],
    [96, 25.9],
    [0, ALTO_MIN_MM],
    [undefined, ALTO_MIN_MM],
  ])('%s px take %s mm', (px, mm) => {
    expect(altoPapel(px)).toBe(mm);
  });
});
