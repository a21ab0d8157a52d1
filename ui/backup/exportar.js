// Exports the host writes from its own rows, offered to the user as a download, and the progress
// line of a long export or import.
import { invocar } from '../host/cliente.js';
import { store } from '../store/store.js';
import { descargarArchivo } from '../model/archivos.js';

/** After this long a running export or import says it is still working. */
export const PROGRESO_MS = 1000;
export const TXT_PROGRESO = 'Trabajando… (con muchos datos puede tardar unos segundos)';

/** The host writes the export described by `pedido`; the page then downloads it. True when started. */
export async function exportarEnHost(pedido) {
  try {
    await store.flush();
    const r = await invocar('export_prepare', pedido);
    return !!(r && typeof r.url === 'string') && descargarArchivo(r.nombre, r.url);
  } catch {
    return false;
  }
}

/** Runs `trabajo`; when it takes longer than PROGRESO_MS, `mostrar` shows the progress line meanwhile. */
export async function conProgreso(trabajo, mostrar) {
  const t = setTimeout(() => mostrar(TXT_PROGRESO), PROGRESO_MS);
  try {
    return await trabajo();
  } finally {
    clearTimeout(t);
  }
}
