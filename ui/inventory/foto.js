// Product photos: each one shrunk to a small JPEG, then kept by the host apart from the product
// records (a record carries only the reference the host answers, so saving a product never sends
// its photo again). Without the host the photo stays inline in the record.

import { leerArchivo, decodificarImagen } from '../model/archivos.js';
import { hayHost, invocar } from '../host/cliente.js';

export const FOTO_LADO_MAX = 280;
export const FOTO_CALIDAD = 0.72;
export const FOTO_ILEGIBLE = 'No se pudo leer esa imagen.';
export const FOTO_NO_GUARDADA = 'No se pudo guardar la foto. Inténtalo de nuevo.';

/** Target size: the longer side at most 280 px, never enlarged, never below 1 px. */
export function escalaFoto(w, h) {
  const f = Math.min(1, FOTO_LADO_MAX / Math.max(w, h));
  return { w: Math.max(1, Math.round(w * f)), h: Math.max(1, Math.round(h * f)) };
}


/**
 * The chosen file as a JPEG data URL scaled to fit 280 px. Rejects when the file cannot be read or
 * decoded as an image; the caller tells the owner.
 */
export async function comprimirImg(file) {
  const img = await decodificarImagen(await leerArchivo(file, 'readAsDataURL'));
  // A picture without a size (some vector files) cannot be scaled: unreadable like any other.
  if (!(img.naturalWidth > 0 && img.naturalHeight > 0)) throw new Error('vacía');
  const { w, h } = escalaFoto(img.naturalWidth, img.naturalHeight);
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('sin lienzo');
  // JPEG has no transparency: a clear background would turn black, so lay the picture on white.
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, w, h);
  ctx.drawImage(img, 0, 0, w, h);
  return canvas.toDataURL('image/jpeg', FOTO_CALIDAD);
}

/**
 * What a product record carries for the photo `url` (a data URL): the host's reference to it, once
 * the host keeps it, or the data URL itself without the host. Rejects when the host could not keep it.
 */
export async function guardarFoto(url) {
  if (!hayHost()) return url;
  const r = await invocar('photo_put', { foto: url });
  if (!r || typeof r.ref !== 'string') throw new Error('sin referencia');
  return r.ref;
}
