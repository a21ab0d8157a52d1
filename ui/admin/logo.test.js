import { afterEach, describe, expect, it, vi } from 'vitest';
import { medidaLogo, logoDeArchivo } from './logo.js';

afterEach(() => { vi.unstubAllGlobals(); vi.restoreAllMocks(); });

describe('medidaLogo', () => {
  it.each([
    [1000, 500, 200, 100],
    [150, 80, 150, 80],
    [201, 67, 200, 67],
    [500, 1000, 100, 200],
    [200, 200, 200, 200],
    [3000, 1, 200, 0],
  ])('%i × %i is drawn at %i × %i', (w, h, ew, eh) => {
    expect(medidaLogo(w, h)).toEqual({ w: ew, h: eh });
  });
});

// An image that decodes (or not) with the given natural size, standing in for the browser's decoder.
function imagenFalsa({ w, h, ok = true }) {
  vi.stubGlobal('Image', class {
    set src(_) {
      this.naturalWidth = w;
      this.naturalHeight = h;
      setTimeout(() => (ok ? this.onload() : this.onerror()), 0);
    }
  });
}

const archivo = new File(['PNG'], 'logo.png', { type: 'image/png' });
const propio = 'data:image/png;base64,UE5H';

describe('logoDeArchivo', () => {
  it('draws the picture at its logo size and keeps the PNG', async () => {
    imagenFalsa({ w: 1000, h: 500 });
    const dibujos = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function ctx() {
      return { drawImage: (_img, x, y, w, h) => dibujos.push([this.width, this.height, w, h]) };
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation((tipo) => `data:${tipo};base64,NUEVO`);
    expect(await logoDeArchivo(archivo)).toBe('data:image/png;base64,NUEVO');
    expect(dibujos).toEqual([[200, 100, 200, 100]]);
  });

  it.each([
    ['the canvas cannot draw', () => null, () => 'data:image/png;base64,X'],
    ['the export throws', () => ({ drawImage() {} }), () => { throw new Error('tainted'); }],
    ['the export comes back empty', () => ({ drawImage() {} }), () => 'data:,'],
  ])('falls back to the file\'s own data URL when %s', async (_, ctx, exportar) => {
    imagenFalsa({ w: 10, h: 10 });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(ctx);
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(exportar);
    expect(await logoDeArchivo(archivo)).toBe(propio);
  });

  it('gives nothing for a file that does not decode as an image', async () => {
    imagenFalsa({ w: 0, h: 0, ok: false });
    expect(await logoDeArchivo(new File(['hola'], 'nota.txt', { type: 'text/plain' }))).toBeNull();
  });
});
