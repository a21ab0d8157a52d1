import { describe, it, expect } from 'vitest';
import { fotoDeProducto, imagenInline, RUTA_FOTO } from './imagen.js';

const HASH = 'ab'.repeat(32);

describe('which pictures the screens draw', () => {
  it.each([
    ['an inline JPEG', 'data:image/jpeg;base64,/9j/', true, true],
    ['the host\'s photo', `${RUTA_FOTO}${HASH}`, true, false],
    ['the host\'s path with another name', `${RUTA_FOTO}${HASH}/../../index.html`, false, false],
    ['the host\'s path with a short name', `${RUTA_FOTO}abc`, false, false],
    ['an address elsewhere', 'https://example.com/a.jpg', false, false],
    ['a script', 'javascript:alert(1)', false, false],
    ['nothing', undefined, false, false],
  ])('%s: as a product photo %s, as a logo %s', (_, x, producto, logo) => {
    expect(fotoDeProducto(x)).toBe(producto ? x : null);
    expect(imagenInline(x)).toBe(logo ? x : null);
  });
});
