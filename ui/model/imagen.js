// Pictures kept in the records. The shop's logo is an inline data URL made by the program itself; a
// product's photo is either that or, with the host, a reference to the photo the host keeps apart
// ("/__velk/foto/" and its SHA-256), served on the document's own origin. Anything else found there
// (an imported file, older data) is never drawn: an address elsewhere would make the screens or a
// receipt fetch it from the network.

/** Where the host serves the product photos it keeps. */
export const RUTA_FOTO = '/__velk/foto/';

/** The picture's address when it is an inline image, else null. */
export function imagenInline(x) {
  return typeof x === 'string' && /^data:image\//i.test(x) ? x : null;
}

/** The address of a product's photo: inline, or the host's reference to it; else null. */
export function fotoDeProducto(x) {
  if (typeof x === 'string' && x.startsWith(RUTA_FOTO) && /^[0-9a-f]{64}$/.test(x.slice(RUTA_FOTO.length))) return x;
  return imagenInline(x);
}
