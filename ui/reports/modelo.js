// The report model: every figure of the reports screen, computed from the stored collections and
// the present moment, with no screen technology. Amounts stay unrounded; only the whole-number
// figures (changes, margins, shares, the reserve) round, with Math.round.
import { num, PAY, PAY_KEYS } from '../model/money.js';
import { totalesPorMetodo, masIngresos } from '../model/ventas.js';
import { inicioDia } from '../model/fechas.js';

export const MESES3 = ['Ene', 'Feb', 'Mar', 'Abr', 'May', 'Jun', 'Jul', 'Ago', 'Sep', 'Oct', 'Nov', 'Dic'];

export const DIA_MS = 86400000;
export const DIAS_SERIE = 14;
export const TOP_MAX = 5;

const lista = (x) => (Array.isArray(x) ? x : []);
// A record without a stamp counts as stamped at the epoch, so it falls in no window.
const tsDe = (r) => num(r && r.ts);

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

/** Index of the window holding ts, or −1: a binary search over the contiguous month starts. */
function indiceVentana(ventanas, ts) {
  const n = ventanas.length;
  if (n === 0 || !(ts >= ventanas[0].t0) || !(ts < ventanas[n - 1].t1)) return -1;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (ventanas[mid].t0 <= ts) lo = mid; else hi = mid - 1;
  }
  return lo;
}

/**
 * The figures of each window, in one pass over each collection (every record is bucketed by its
 * month rather than filtered once per window). Sales marked returned still count as cash that
 * came in (`entro`); the return itself counts in the month it was recorded (`devol`).
 */
export function figurasMes(ventanas, ventas, gastos, devoluciones) {
  const f = ventanas.map((w) => ({
    label: w.label, ventas: 0, costo: 0, gastos: 0, devol: 0, entro: 0, salio: 0, neta: 0, n: 0,
  }));
  for (const v of lista(ventas)) {
    const i = indiceVentana(ventanas, tsDe(v));
    if (i < 0) continue;
    const total = num(v.total);
    f[i].entro += total;
    if (!v.devuelta) {
      f[i].ventas += total;
      f[i].costo += num(v.cost);
      f[i].n += 1;
    }
  }
  for (const g of lista(gastos)) {
    const i = indiceVentana(ventanas, tsDe(g));
    if (i >= 0) f[i].gastos += num(g.monto);
  }
  for (const d of lista(devoluciones)) {
    const i = indiceVentana(ventanas, tsDe(d));
    if (i >= 0) f[i].devol += num(d.total);
  }
  for (const x of f) {
    x.salio = x.gastos + x.devol;
    x.neta = x.ventas - x.costo - x.gastos;
  }
  return f;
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

/** Sales of each of the last 14 days (fixed 24-hour windows ending with today), oldest first. */
export function serieDiaria(ventas, now) {
  const d0 = inicioDia(now);
  const ini = d0 - (DIAS_SERIE - 1) * DIA_MS;
  const out = [];
  for (let j = 0; j < DIAS_SERIE; j++) out.push({ t: ini + j * DIA_MS, v: 0 });
  for (const v of lista(ventas)) {
    if (v.devuelta) continue;
    const i = Math.floor((tsDe(v) - ini) / DIA_MS);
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
  // In stored order (newest first): the walk the top products' tie order relies on.
  const ventasMesActual = lista(ventas).filter((v) => {
    const ts = tsDe(v);
    return !v.devuelta && ts >= wCur.t0 && ts < wCur.t1;
  });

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
    metodos: recaudacion(ventasMesActual),
    top: masIngresos(ventasMesActual, lista(productos), TOP_MAX),
    diario: serieDiaria(ventas, now),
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
