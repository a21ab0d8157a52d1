// Bringing a file back in: a raw export, a record export or an automatic copy. The file goes to
// the host as it is (bytes, never a text the page decoded, so a damaged byte is seen and not
// replaced), which reads it once, checks it whole against the declared shapes and keeps it until
// the owner agrees; then it is written in one transaction, after a copy of the store as it was.
// Without the host (the document in a plain browser) the page applies the very same checks.
import { hayHost, invocar } from '../host/cliente.js';
import { store } from '../store/store.js';
import { REGLAS } from './formas.js';
import { MAX_BYTES, revisarTexto } from './respaldo.js';

/** How often the page asks the host how far a long import has got. */
export const AVANCE_MS = 250;

export const TXT_AVANCE = {
  revisando: (pct) => `Revisando el archivo… ${pct} %`,
  guardando: 'Guardando los datos…',
};

/** The bytes of a picked file as UTF-8 text; null when they are not UTF-8 (a byte-order mark is dropped). */
export async function textoUtf8(file) {
  const bytes = await new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(r.result);
    r.onerror = () => reject(r.error || new Error('lectura'));
    r.readAsArrayBuffer(file);
  });
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

/**
 * Has the host check a file. With `copiaYa` (the file is to be written as soon as it passes, with
 * no question in between), the copy of the store as it is now is written meanwhile (the copy on
 * the copies' thread, the check on the store's): a large file waits for the longer of the two,
 * not both, and the copy made again before writing only finds nothing new.
 */
async function revisarEnHost(pedido, copiaYa) {
  const copia = copiaYa ? store.copiaAntes() : null;
  try {
    return enHost(await invocar('import_check', pedido));
  } finally {
    await copia;
  }
}

/** A checked file the host keeps: written on demand, or let go. */
function enHost(r) {
  if (!r || typeof r !== 'object') throw new Error('respuesta invalida');
  if (r.rechazo) return { rechazo: r.rechazo };
  return {
    fecha: r.fecha,
    // Writing it would put in another owner PIN.
    pin: r.pin === true,
    escribir: () => store.aplicarImportacion(r.id),
    descartar: () => invocar('import_drop', { id: r.id }).catch(() => {}),
  };
}

/**
 * Reads and checks a picked file whole, writing nothing: { rechazo } when it cannot be taken (see
 * mensajeRechazo), else { fecha, pin, escribir(), descartar() }. Rejects when the file could not be
 * read or sent at all. `copiaYa`: it will be written at once if it passes, so the copy of the
 * store that goes before is written while it is checked (see revisarEnHost).
 */
export async function revisarArchivo(file, formato, { copiaYa = false } = {}) {
  if (file.size > MAX_BYTES) return { rechazo: { motivo: 'grande', n: file.size, max: MAX_BYTES } };
  if (hayHost()) return revisarEnHost({ formato, formas: REGLAS, archivo: file }, copiaYa);
  const texto = await textoUtf8(file);
  if (texto === null) return { rechazo: { motivo: 'utf8' } };
  const r = revisarTexto(texto, formato);
  if (r.rechazo) return r;
  const textos = Object.fromEntries(r.entradas.map((e) => [e.key, e.texto]));
  return { fecha: r.fecha, escribir: () => store.importar(textos), descartar: () => {} };
}

/** The same for an automatic copy in the host's folder (a copy is in the raw export's form). */
export async function revisarCopia(name) {
  return revisarEnHost({ formato: 'crudo', formas: REGLAS, copia: name }, false);
}

/**
 * Runs `trabajo` (an import's check or its writing) while `mostrar` is given, every AVANCE_MS,
 * how far the host has got; it is given '' at the end.
 */
export async function conAvance(trabajo, mostrar) {
  let vivo = true;
  const seguir = async () => {
    while (vivo) {
      await new Promise((ok) => setTimeout(ok, AVANCE_MS));
      if (!vivo || !hayHost()) break;
      let a = null;
      try { a = await invocar('import_progress', {}); } catch { /* the next one will tell */ }
      if (!vivo) break;
      if (a && a.fase === 'revisando' && a.total > 0) mostrar(TXT_AVANCE.revisando(Math.floor((a.hecho / a.total) * 100)));
      else if (a && a.fase === 'guardando') mostrar(TXT_AVANCE.guardando);
    }
  };
  seguir();
  try {
    return await trabajo();
  } finally {
    vivo = false;
  }
}
