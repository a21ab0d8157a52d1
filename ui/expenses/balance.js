// The balance of today or of the current month: the period's sales and figures, the best sellers,
// the split by payment method, and the values handed to the balance receipt.
import { inicioDia, inicioMes, diaMesLargo, mesAnio } from '../model/fechas.js';
import { num, payName } from '../model/money.js';
import { masVendidos, nroVenta, totalesPorMetodo, unidadesVenta } from '../model/ventas.js';

export const TAB_HOY = 'hoy';
export const TAB_MES = 'mes';

/** The period has a start and no end: it runs from the start to now. */
export function inicioPeriodo(tab, now) {
  return tab === TAB_MES ? inicioMes(now) : inicioDia(now);
}

/** "Hoy · 05 de marzo" or "marzo de 2025". */
export function textoPeriodo(tab, now) {
  return tab === TAB_MES ? mesAnio(now) : `Hoy · ${diaMesLargo(now)}`;
}

/**
 * Everything the balance shows for a period. A sale counts in the period by its own `ts`; a
 * returned one stays listed but is left out of sales, cost, units, payments and best sellers, and
 * is summed apart under returns in the period it was sold in.
 */
export function figurasPeriodo({ ventas, gastos, productos }, tab, now) {
  const desde = inicioPeriodo(tab, now);
  const lista = ventas.filter((v) => num(v.ts) >= desde);
  const contadas = lista.filter((v) => !v.devuelta);
  const devueltas = lista.filter((v) => v.devuelta);
  const total = contadas.reduce((s, v) => s + num(v.total), 0);
  const costo = contadas.reduce((s, v) => s + num(v.cost), 0);
  const gastosPer = gastos.filter((g) => num(g.ts) >= desde).reduce((s, g) => s + num(g.monto), 0);
  return {
    lista,
    count: contadas.length,
    total,
    costo,
    gastos: gastosPer,
    devol: devueltas.reduce((s, v) => s + num(v.total), 0),
    nDevol: devueltas.length,
    ganancia: total - costo - gastosPer,
    unidades: contadas.reduce((s, v) => s + unidadesVenta(v), 0),
    porMetodo: totalesPorMetodo(contadas),
    top: masVendidos(contadas, productos, 5),
  };
}

/** The values of the balance receipt for the figures of a period. */
export function valoresBalance(fig, tab, now) {
  return {
    periodo: textoPeriodo(tab, now),
    total: fig.total,
    costo: fig.costo,
    gastos: fig.gastos,
    devol: fig.devol,
    ganancia: fig.ganancia,
    count: fig.count,
    porMetodo: fig.porMetodo.map(({ key, monto }) => ({ name: payName(key), monto })),
  };
}

/** How many sales a search lists at most: enough for a day, short enough to read. */
export const BUSQUEDA_MAX = 30;

/** The digits of a typed sale number ("#00123" → "00123"), at most five. */
export const digitosVenta = (texto) => String(texto ?? '').replace(/\D/g, '').slice(0, 5);

/**
 * What a search of sales to return looks for: the sales whose sale number ends with the typed
 * digits (so "123" finds #00123 and #45123), on the chosen day when a day (YYYY-MM-DD, local) is
 * given. { desde, hasta, cumple(venta), clave } (the day's span, or none; `clave` names the
 * search); null when nothing is typed and no day is chosen.
 */
export function criterioBusqueda({ numero = '', dia = '' } = {}) {
  const d = digitosVenta(numero);
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(dia ?? ''));
  if (!d && !m) return null;
  const desde = m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime() : -Infinity;
  const hasta = m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + 1).getTime() : Infinity;
  const cumple = (v) => {
    const ts = num(v.ts);
    return ts >= desde && ts < hasta && (!d || nroVenta(v.id).endsWith(d));
  };
  return { desde, hasta, cumple, clave: `${d}|${m ? m[0] : ''}` };
}

/**
 * Sales of any date to look up for a return (see criterioBusqueda), newest first as stored, at
 * most BUSQUEDA_MAX. Nothing typed and no day: no search, null.
 */
export function buscarVentas(ventas, busqueda = {}, max = BUSQUEDA_MAX) {
  const c = criterioBusqueda(busqueda);
  if (!c) return null;
  const out = [];
  for (const v of ventas) {
    if (!c.cumple(v)) continue;
    out.push(v);
    if (out.length >= max) break;
  }
  return out;
}
