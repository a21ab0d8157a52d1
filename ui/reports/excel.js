// The monthly table as a spreadsheet beside the CSV: numbers stored as numbers (so no locale reads
// "36.075" as thirty-six thousand), money rounded to cents, each month with its year.
import { CSV_CABECERA } from './modelo.js';

/** Download name of the spreadsheet: "VELK-tienda-reportes-6meses.xlsx". */
export const nombreExcel = (range) => `VELK-tienda-reportes-${range}meses.xlsx`;

const CAMPOS = ['ventas', 'costo', 'gastos', 'devol', 'neta', 'entro', 'salio'];

/**
 * Rounded to cents as the screens show it: the nearest hundredth of the exact stored value, a true
 * half away from zero (what fmt prints), and never −0.
 */
export function centavos(x) {
  const n = Number(x);
  if (!Number.isFinite(n)) return 0;
  const r = Number(Math.abs(n).toFixed(2));
  return (n < 0 ? -r : r) + 0;
}

/** "Mar 2026": the month's label and its year. */
export const mesConAnio = (m, ventana) => `${m.label} ${new Date(ventana.t0).getFullYear()}`;

export const FORMATO_DINERO = '#,##0.00';

/**
 * The sheet: the CSV's header row, then one row per month, oldest first, with the month and its
 * year as text and every amount as a number in cents. `ventanas` are the months' windows, in the
 * same order as `meses`.
 */
export function hojaReportes(meses, ventanas) {
  const filas = [CSV_CABECERA.map((h) => ({ value: h, fontWeight: 'bold' }))];
  meses.forEach((m, i) => {
    filas.push([
      { value: mesConAnio(m, ventanas[i]), type: String },
      ...CAMPOS.map((c) => ({ value: centavos(m[c]), type: Number, format: FORMATO_DINERO })),
    ]);
  });
  return filas;
}

/** Column widths, in characters. */
export const COLUMNAS = [{ width: 10 }, ...CAMPOS.map(() => ({ width: 20 }))];

/**
 * The spreadsheet as a Blob. The writer is loaded here, when the owner asks for the file, so the
 * program's start does not carry it.
 */
export async function archivoExcel(meses, ventanas) {
  const { default: escribir } = await import('write-excel-file/universal');
  return escribir(hojaReportes(meses, ventanas), { columns: COLUMNAS, sheet: 'Reportes' }).toBlob();
}
