// Pictures kept in the records (product photos, the shop's logo) are inline data URLs made by the
// program itself. Anything else found there (an imported file, older data) is never drawn: an
// address would make the screens or a receipt fetch it from the network.

/** The picture's address when it is an inline image, else null. */
export function imagenInline(x) {
  return typeof x === 'string' && /^data:image\//i.test(x) ? x : null;
}
