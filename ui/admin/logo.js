// The business logo: a small PNG kept inline in the profile, so receipts can print it offline.
import { leerArchivo, decodificarImagen } from '../model/archivos.js';

export const LOGO_LADO_MAX = 200;

/** Canvas size for a picture: the longer side at most 200 px, never enlarged. */
export function medidaLogo(w, h) {
  const f = Math.min(1, LOGO_LADO_MAX / Math.max(w, h));
  return { w: Math.round(w * f), h: Math.round(h * f) };
}

/** The picture drawn at its logo size as a PNG data URL, or null when the canvas cannot give one. */
function aPng(img) {
  try {
    const { w, h } = medidaLogo(img.naturalWidth, img.naturalHeight);
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    canvas.getContext('2d').drawImage(img, 0, 0, w, h);
    const png = canvas.toDataURL('image/png');
    // An empty canvas exports as "data:,": that counts as a failed export too.
    return png.startsWith('data:image/png') ? png : null;
  } catch {
    return null;
  }
}

/**
 * The logo to store for a picked file: the scaled PNG, or the file's own data URL when the PNG
 * export fails. Null when the file cannot be read or does not decode as an image.
 */
export async function logoDeArchivo(file) {
  let url;
  let img;
  try {
    url = await leerArchivo(file, 'readAsDataURL');
    img = await decodificarImagen(url);
  } catch {
    return null;
  }
  return aPng(img) ?? url;
}
