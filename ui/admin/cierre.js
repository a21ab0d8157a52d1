// The daily closing (Z): the figures of the current calendar day and the list of stored closings.
// Plain rules: the collections and the present moment come in as arguments.
import { num, payName } from '../model/money.js';
import { totalesPorMetodo } from '../model/ventas.js';
import { DIAS_ES, MESES_ES, DIAS_EN, MESES_EN, pad2, inicioDia, finDia } from '../model/fechas.js';

/** Closings kept in the stored list; the oldest beyond it are dropped. */
export const CIERRES_MAX = 90;

const lista = (x) => (Array.isArray(x) ? x.filter((r) => r && typeof r === 'object') : []);

/** The Spanish long date without the year, "sábado, 06 de diciembre". */
export function fechaCierre(now) {
  const d = new Date(now);
  return `${DIAS_ES[d.getDay()]}, ${pad2(d.getDate())} de ${MESES_ES[d.getMonth()]}`;
}

/** The local calendar day in a fixed English form, "Sat Dec 06 2025"; only compared for equality. */
export function diaCierre(now) {
  const d = new Date(now);
  return `${DIAS_EN[d.getDay()]} ${MESES_EN[d.getMonth()]} ${pad2(d.getDate())} ${d.getFullYear()}`;
}

/**
 * The figures of the day that contains `now`: sales not returned, expenses and return records
 * stamped from local midnight on (no upper bound). Returns are shown but not deducted: a returned
 * sale already left the sums through its `devuelta` mark.
 */
export function datosZ(ventas, gastos, devoluciones, now) {
  // The day and only the day: a record stamped on a later day (a clock that ran ahead, then was
  // set right) belongs to that day's closing, not to this one as well.
  const t0 = inicioDia(now);
  const t1 = finDia(now);
  const deHoy = (r) => num(r.ts) >= t0 && num(r.ts) < t1;
  const vs = lista(ventas).filter((v) => deHoy(v) && !v.devuelta);
  const sum = (rs, f) => rs.reduce((s, r) => s + f(r), 0);

  const tVentas = sum(vs, (v) => num(v.total));
  const tCogs = sum(vs, (v) => num(v.cost));
  const gFunc = sum(lista(gastos).filter(deHoy), (g) => num(g.monto));
  return {
    fecha: fechaCierre(now),
    tVentas,
    tSub: sum(vs, (v) => num(v.subtotal ?? v.total)),
    tIva: sum(vs, (v) => num(v.iva)),
    tServ: 0,
    tCogs,
    tDevol: sum(lista(devoluciones).filter(deHoy), (d) => num(d.total)),
    gFunc,
    neta: tVentas - tCogs - gFunc,
    nComandas: vs.length,
    porMetodo: totalesPorMetodo(vs).map(({ key, monto }) => ({ name: payName(key), monto })),
  };
}

/**
 * Makes the closing of the day that contains `now`: the new record heads the list, replacing any
 * earlier closing of the same day, and the list keeps its first CIERRES_MAX records.
 * Returns { cierres, registro }.
 */
export function hacerCierre(cierres, ventas, gastos, devoluciones, now) {
  const dia = diaCierre(now);
  const registro = { id: now, ts: now, dia, ...datosZ(ventas, gastos, devoluciones, now) };
  const resto = lista(cierres).filter((c) => c.dia !== dia);
  return { cierres: [registro, ...resto].slice(0, CIERRES_MAX), registro };
}

/** The stored closing of the day that contains `now`, or null. */
export function cierreDeHoy(cierres, now) {
  const dia = diaCierre(now);
  return lista(cierres).find((c) => c.dia === dia) || null;
}
