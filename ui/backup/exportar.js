// Exports the host writes from its own rows, offered to the user as a download, and the progress
// line of a long export or import.
import { invocar } from '../host/cliente.js';
import { store } from '../store/store.js';
import { descargarArchivo } from '../model/archivos.js';

/** After this long a running export or import says it is still working. */
export const PROGRESO_MS = 1000;
export const TXT_PROGRESO = 'Trabajando… (con muchos datos puede tardar unos segundos)';

/**
 * The host writes the export described by `pedido`; the page then reads it and offers it as a
 * download. True when the download was started.
 *
 * The page fetches the host's address itself, on its own origin (the window's scheme, or serve
 * mode's server with the session cookie), and downloads what it read as a Blob: a download link
 * straight to that address may never reach the program's request handler in the Windows web view.
 */
export async function exportarEnHost(pedido) {
  try {
    await store.flush();
    const r = await invocar('export_prepare', pedido);
    if (!(r && typeof r.url === 'string')) return false;
    const respuesta = await fetch(r.url, { credentials: 'same-origin' });
    if (!respuesta.ok) return false;
    return descargarArchivo(r.nombre, await respuesta.blob());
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
