// Receipts on the thermal printer: the rolls the owner can choose, the paper a receipt needs, and
// the host's two printing commands. Without a chosen printer (or where the host cannot print by
// itself, as in a browser) the system's print dialog prints, as it always did.
import { invocar } from './cliente.js';

/** The rolls a receipt printer takes: the paper's width and the width it prints on, in mm. */
export const ROLLOS = Object.freeze({
  58: Object.freeze({ ancho: 58, util: 48 }),
  80: Object.freeze({ ancho: 80, util: 72 }),
});
export const ROLLO_DEFECTO = 80;

/** The stored printer setting made safe to read: a name ('' = the dialog) and a roll that exists. */
export function configImpresora(v) {
  const nombre = v && typeof v.nombre === 'string' ? v.nombre : '';
  const rollo = v && Object.prototype.hasOwnProperty.call(ROLLOS, v.rollo) ? Number(v.rollo) : ROLLO_DEFECTO;
  return { nombre, rollo };
}

const MM_POR_PX = 25.4 / 96;
/** Paper below the receipt's last line, so rounding never spills a sliver onto a second page. */
const HOLGURA_MM = 0.5;
/**
 * The paper a receipt drawn `px` CSS pixels tall takes on a roll `ancho` mm wide, in mm, to a
 * tenth. Never shorter than the roll is wide: print systems take a page wider than tall for a
 * landscape one and turn it (CUPS does), which would print the receipt sideways and shrunk.
 */
export function altoPapel(px, ancho) {
  const mm = Math.ceil((Number(px) || 0) * MM_POR_PX * 10) / 10 + HOLGURA_MM;
  return Math.max(Number(ancho) || 0, Math.round(mm * 10) / 10);
}

/** The system's printers: { directa, impresoras: [{ nombre, predeterminada }] }. */
export const listarImpresoras = () => invocar('printer_list', {});

/**
 * Sends the page as it is now to `impresora` on paper `ancho` × `alto` mm. Resolves
 * { directa: false } where the host prints only through the dialog; rejects with the reason
 * when the printer did not take it.
 */
export const imprimirPagina = ({ impresora, ancho, alto }) =>
  invocar('print_page', { printer: impresora, width_mm: ancho, height_mm: alto });

export const IMPRESION_TXT = {
  noSePudo: (nombre, motivo) => `⚠️ No se pudo imprimir en «${nombre}»: ${motivo}.`,
  sinRespuesta: 'la impresora no respondió',
  conDialogo: 'Imprimir con el diálogo',
  cerrar: 'Cerrar',
};
