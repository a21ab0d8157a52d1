// The sales whose end the cashier has not been told yet, kept in the page's own storage under one
// key for the program's address. The host keeps a record of every sale it hears announced, but a
// sale it never heard of (it was stopped, or restarted before the page could reach it) or could
// not store (the disk was full) is known only to the page: kept here, the next page of the same
// address finds it, asks the host, and tells the cashier, or stores it.
//
// Each entry: { id, venta (the record's text, exactly as sent), estado }, estado one of PENDIENTE.

/** The key in the page's own storage. */
export const CLAVE_PENDIENTES = 'velk-ventas-pendientes';

export const PENDIENTE = Object.freeze({
  // Sent: nobody knows yet whether the host stored it.
  enviada: 'enviada',
  // The disk refused it and the cashier was told it will be stored by itself: sent again until it is.
  porGuardar: 'por_guardar',
});

const ESTADOS = new Set(Object.values(PENDIENTE));

function almacenDeLaPagina() {
  try {
    return globalThis.window ? globalThis.window.localStorage : null;
  } catch {
    // A browser that refuses the page its storage.
    return null;
  }
}

const valida = (p) => p !== null && typeof p === 'object' && Number.isSafeInteger(p.id) && p.id >= 0
  && typeof p.venta === 'string' && ESTADOS.has(p.estado);

/** Every pending sale, in the order they were charged; none when the storage cannot be read. */
export function leerPendientes(almacen = almacenDeLaPagina()) {
  if (!almacen) return [];
  try {
    const v = JSON.parse(almacen.getItem(CLAVE_PENDIENTES) || '[]');
    return Array.isArray(v) ? v.filter(valida) : [];
  } catch {
    return [];
  }
}

function escribir(lista, almacen) {
  if (!almacen) return false;
  try {
    if (lista.length) almacen.setItem(CLAVE_PENDIENTES, JSON.stringify(lista));
    else almacen.removeItem(CLAVE_PENDIENTES);
    return true;
  } catch {
    // Full, or refused: the caller says what that means for the sale.
    return false;
  }
}

/**
 * Keeps the sale `id` (its record's text) as `estado`. One refused by a full disk stays so until
 * it is stored, whatever sending follows. Answers whether the page's storage now holds it.
 */
export function anotarPendiente(id, texto, estado, almacen = almacenDeLaPagina()) {
  const lista = leerPendientes(almacen);
  const i = lista.findIndex((p) => p.id === id);
  const queda = i >= 0 && lista[i].estado === PENDIENTE.porGuardar ? PENDIENTE.porGuardar : estado;
  const entrada = { id, venta: texto, estado: queda };
  if (i >= 0) lista[i] = entrada;
  else lista.push(entrada);
  return escribir(lista, almacen);
}

/** The cashier knows how the sale `id` ended (or it is stored): nothing more to tell of it. */
export function quitarPendiente(id, almacen = almacenDeLaPagina()) {
  const lista = leerPendientes(almacen);
  const resto = lista.filter((p) => p.id !== id);
  if (resto.length !== lista.length) escribir(resto, almacen);
}
