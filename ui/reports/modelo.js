// The report model: every figure of the reports screen, computed from the stored collections and
// the present moment, with no screen technology. Amounts stay unrounded; only the whole-number
// figures (changes, margins, shares, the reserve) round, with Math.round.
//
// The figures are read month by month from the collections grouped by month (see porMes.js), so
// the screen costs what the months it shows hold, however long the history: each month's sums are
// worked out once and kept with that month, which a new sale or return replaces. A month's sums
// add its records in the stored order, exactly as a walk over the whole list would.
import { num, PAY, PAY_KEYS } from '../model/money.js';
import { totalesPorMetodo, masIngresos } from '../model/ventas.js';
import { inicioDia } from '../model/fechas.js';
// A record without a stamp counts as stamped at the epoch (momento), so it falls in no window.
import { claveMes, delMes, entre, momento, porMes } from '../model/porMes.js';

export const MESES3 = ['Ene', 'Feb', 'Mar', 'Abr', 'May', 'Jun', 'Jul', 'Ago', 'Sep', 'Oct', 'Nov', 'Dic'];

export const DIA_MS = 86400000;
export const DIAS_SERIE = 14;
export const TOP_MAX = 5;

const lista = (x) => (Array.isArray(x) ? x : []);

/**
 * The `range` calendar months that end with the present one, oldest first:
 * [{ label, t0, t1 }] with t0 the local midnight of the month's first day and t1 that of the next.
 * The Date constructor carries month overflow and underflow into the year.
 */
export function ventanasMes(now, range) {
  const d = new Date(now);
  const y = d.getFullYear();
  const m = d.getMonth();
  const out = [];
  for (let i = range - 1; i >= 0; i--) {
    const ini = new Date(y, m - i, 1);
    out.push({
      label: MESES3[ini.getMonth()],
      t0: ini.getTime(),
      t1: new Date(y, m - i + 1, 1).getTime(),
    });
  }
  return out;
}

// What is worked out from a month's records, kept with the month (a month that changes is a new
// object, so nothing kept goes stale).
// month → { ventas (its sales figures), a sum per summed field (monto, total), cobradas, metodos, top }
const deMes = new WeakMap();
function delCache(mes, campo, calcular) {
  let c = deMes.get(mes);
  if (!c) deMes.set(mes, (c = {}));
  if (!(campo in c)) c[campo] = calcular();
  return c[campo];
}

/**
 * A month's sales figures: what came in (every sale, returned or not), and the sales, their cost
 * and their number leaving the returned ones out.
 */
const ventasDe = (mes) => delCache(mes, 'ventas', () => {
  const f = { ventas: 0, costo: 0, entro: 0, n: 0 };
  for (const v of mes.registros) {
    const total = num(v.total);
    f.entro += total;
    if (!v.devuelta) {
      f.ventas += total;
      f.costo += num(v.cost);
      f.n += 1;
    }
  }
  return f;
});

/** The sum of a field over a month's records (expenses' `monto`, returns' `total`). */
const sumaDe = (mes, campo) => delCache(mes, campo, () => {
  let s = 0;
  for (const r of mes.registros) s += num(r[campo]);
  return s;
});

/** A month's sales not returned, in stored order. */
const cobradasDe = (mes) => delCache(mes, 'cobradas', () => mes.registros.filter((v) => !v.devuelta));

/**
 * The figures of each window (calendar months, as ventanasMes makes them). Sales marked returned
 * still count as cash that came in (`entro`); the return itself counts in the month it was
 * recorded (`devol`).
 */
export function figurasMes(ventanas, ventas, gastos, devoluciones) {
  const gv = porMes(ventas);
  const gg = porMes(gastos);
  const gd = porMes(devoluciones);
  return ventanas.map((w) => {
    const k = claveMes(w.t0);
    const v = ventasDe(delMes(gv, k));
    const g = sumaDe(delMes(gg, k), 'monto');
    const devol = sumaDe(delMes(gd, k), 'total');
    return { label: w.label, ventas: v.ventas, costo: v.costo, gastos: g, devol, entro: v.entro, salio: g + devol,
      neta: v.ventas - v.costo - g, n: v.n };
  });
}

/**
 * The change of a (current) against b (previous), or null when b is 0. `pct` is rounded; the
 * direction is judged on the unrounded values, so a small fall can read "▼ +0%".
 */
export function cambio(a, b) {
  if (b === 0) return null;
  const pct = Math.round((a - b) / Math.abs(b) * 100) + 0; // + 0 turns −0 into 0
  return { pct, up: a >= b, txt: `${pct >= 0 ? '+' : ''}${pct}%` };
}

/**
 * Takings per method over the given (not returned) sales: the lines of the table's methods with
 * a sum above 0, largest first (ties keep the table order), and the total collected over every
 * key met, including keys the table lacks. Each line: { key, name, color, v, p } with p the
 * rounded share of the total.
 */
export function recaudacion(ventas) {
  const sumas = totalesPorMetodo(ventas);
  const total = sumas.reduce((s, x) => s + x.monto, 0);
  const por = new Map(sumas.map((x) => [x.key, x.monto]));
  const lineas = PAY_KEYS
    .map((key) => ({ key, name: PAY[key].name, color: PAY[key].color, v: por.get(key) || 0 }))
    .filter((l) => l.v > 0)
    .sort((a, b) => b.v - a.v)
    .map((l) => ({ ...l, p: total ? Math.round(l.v / total * 100) : 0 }));
  return { lineas, total };
}

/** Where the daily series starts: the first of its 14 fixed 24-hour windows, the last being today's. */
export const inicioSerie = (now) => inicioDia(now) - (DIAS_SERIE - 1) * DIA_MS;

/** Sales of each of the last 14 days (fixed 24-hour windows ending with today), oldest first. */
export function serieDiaria(ventas, now) {
  const ini = inicioSerie(now);
  const out = [];
  for (let j = 0; j < DIAS_SERIE; j++) out.push({ t: ini + j * DIA_MS, v: 0 });
  for (const v of lista(ventas)) {
    if (v.devuelta) continue;
    const i = Math.floor((momento(v) - ini) / DIA_MS);
    if (i >= 0 && i < DIAS_SERIE) out[i].v += num(v.total);
  }
  return out;
}

/** Consecutive months, counting back from the last, whose net profit is strictly above 0. */
export function mesesPositivos(meses) {
  let k = 0;
  for (let i = meses.length - 1; i >= 0 && meses[i].neta > 0; i--) k++;
  return k;
}

/** Three months of the average expenses of the shown months, in whole dollars. */
export function reservaSugerida(meses) {
  if (meses.length === 0) return 0;
  return Math.round(meses.reduce((s, m) => s + m.gastos, 0) / meses.length * 3);
}

// The daily series of the last grouping of sales asked for, on the day it was asked: the screen
// opened again that day, or switched to 12 months, reads it again.
let ultimoDiario = { g: null, ini: NaN, serie: null };
function diarioDe(gv, ini, now) {
  if (ultimoDiario.g !== gv || ultimoDiario.ini !== ini) {
    ultimoDiario = { g: gv, ini, serie: serieDiaria(entre(gv, ini, ini + DIAS_SERIE * DIA_MS), now) };
  }
  return ultimoDiario.serie;
}

/**
 * Every figure of the reports screen for the last `range` months at `now`.
 * `colecciones`: { ventas, gastos, devoluciones, productos }, absent ones counting as empty.
 */
export function modeloReportes(colecciones, now, range) {
  const { ventas, gastos, devoluciones, productos } = colecciones || {};
  const ventanas = ventanasMes(now, range);
  const meses = figurasMes(ventanas, ventas, gastos, devoluciones);
  const cur = meses[meses.length - 1];
  const prev = meses[meses.length - 2] || { ventas: 0, neta: 0, entro: 0, salio: 0 };
  const flujoNeto = cur.entro - cur.salio;
  const flujoPrev = prev.entro - prev.salio;

  const wCur = ventanas[ventanas.length - 1];
  const gv = porMes(ventas);
  // In stored order (newest first): the walk the top products' tie order relies on.
  const mesActual = delMes(gv, claveMes(wCur.t0));
  const ventasMesActual = cobradasDe(mesActual);
  const ini = inicioSerie(now);
  // The top products name them as the catalogue does now: kept for the month and that catalogue.
  const listaProductos = lista(productos);
  const top = delCache(mesActual, 'top', () => ({ productos: null, lineas: null }));
  if (top.productos !== listaProductos) {
    top.productos = listaProductos;
    top.lineas = masIngresos(ventasMesActual, listaProductos, TOP_MAX);
  }

  return {
    range,
    meses,
    cur,
    prev,
    flujoNeto,
    flujoPrev,
    ticket: cur.n ? cur.ventas / cur.n : 0,
    cambios: {
      neta: cambio(cur.neta, prev.neta),
      flujo: cambio(flujoNeto, flujoPrev),
      ventas: cambio(cur.ventas, prev.ventas),
    },
    metodos: delCache(mesActual, 'metodos', () => recaudacion(ventasMesActual)),
    top: top.lineas,
    diario: diarioDe(gv, ini, now),
    margen: cur.ventas > 0 ? Math.round(cur.neta / cur.ventas * 100) : 0,
    gastosPct: cur.ventas > 0 ? Math.round(cur.gastos / cur.ventas * 100) : 0,
    positivos: mesesPositivos(meses),
    reserva: reservaSugerida(meses),
    metas: {
      ventasPeriodo: meses.reduce((s, m) => s + m.ventas, 0),
      costoPeriodo: meses.reduce((s, m) => s + m.costo, 0),
      ventasMes: cur.ventas,
    },
  };
}

// ---- CSV ----

export const CSV_CABECERA = ['Mes', 'Ventas netas USD', 'Costo mercancia USD', 'Gastos USD',
  'Devoluciones USD', 'Ganancia neta USD', 'Caja entro USD', 'Caja salio USD'];
const CSV_CAMPOS = ['ventas', 'costo', 'gastos', 'devol', 'neta', 'entro', 'salio'];

/**
 * A number in the shortest decimal form that reads back as the same value. JavaScript writes
 * very small and very large magnitudes with an exponent ("1e-7", "1.5e+21"); spreadsheets and
 * readers that expect plain decimals do better without it, so those are spelled out with the
 * same significant digits ("0.0000001", "1500000000000000000000"), which read back identically.
 */
export function numeroCSV(n) {
  const s = String(n + 0); // −0 prints as 0
  const e = s.indexOf('e');
  if (e < 0) return s;
  const neg = s[0] === '-';
  const mant = s.slice(neg ? 1 : 0, e);
  const exp = Number(s.slice(e + 1));
  const punto = mant.indexOf('.');
  const digitos = mant.replace('.', '');
  const pos = (punto < 0 ? mant.length : punto) + exp; // where the point falls among the digits
  let txt;
  if (pos <= 0) txt = `0.${'0'.repeat(-pos)}${digitos}`;
  else if (pos >= digitos.length) txt = digitos + '0'.repeat(pos - digitos.length);
  else txt = `${digitos.slice(0, pos)}.${digitos.slice(pos)}`;
  return (neg ? '-' : '') + txt;
}

/** The monthly table as CSV text: no quoting, "\n" between rows, none after the last. */
export function exportCSV(meses) {
  const filas = [CSV_CABECERA.join(',')];
  for (const m of meses) filas.push([m.label, ...CSV_CAMPOS.map((c) => numeroCSV(m[c]))].join(','));
  return filas.join('\n');
}

export const nombreCSV = (range) => `VELK-tienda-reportes-${range}meses.csv`;
