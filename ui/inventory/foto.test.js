import { describe, it, expect } from 'vitest';
import { escalaFoto } from './foto.js';

// The drawing itself needs a real canvas; the browser test checks the stored JPEG's size.
describe('photo target size', () => {
  it.each([
    [1000, 500, 280, 140],
    [500, 1000, 140, 280],
    [200, 100, 200, 100],
    [280, 280, 280, 280],
    [1, 2000, 1, 280],
    [3000, 1, 280, 1],
    [281, 3, 280, 3],
    [1001, 999, 280, 279],
  ])('%i × %i → %i × %i', (w, h, tw, th) => {
    expect(escalaFoto(w, h)).toEqual({ w: tw, h: th });
  });
});
