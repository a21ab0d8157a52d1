// The records of a list by the calendar month of their moment, so that what is asked of a month
// costs what that month holds, not what years of history do. A list is grouped once; a change to
// it said as what changed (see listas.js) carries the grouping over to the list it leaves: a sale
// put at the front, or a sale marked returned, changes one month and leaves the others as they
// were (the same objects, so whatever was worked out from a month still holds).
//
// Each month keeps its records in the list's order, and each record's place counted from the end
// of the list: records are put at the front, so that place never changes while the record stays.
import { num } from './money.js';

/** The moment of a record as the reports read it: its ts as a number, 0 (the epoch) without one. */
export const momento = (r) => num(r && r.ts);

/** The calendar month of a moment as a number that orders months: year × 12 + month, local time. */
export function claveMes(ts) {
  const d = new Date(ts);
  return d.getFullYear() * 12 + d.getMonth();
}

const SIN_REGISTROS = Object.freeze({ registros: Object.freeze([]), desdeFin: Object.freeze([]) });
const VACIA = Object.freeze([]);

// list → its grouping { n: the list's length, meses: Map(claveMes → { registros, desdeFin }) }
const agrupados = new WeakMap();

function agrupar(lista) {
  const meses = new Map();
  const n = lista.length;
  // Records come mostly in order of time, so the month of the last one answers most of them
  // without working out a date.
  let mes = null;
  let t0 = 0;
  let t1 = -Infinity;
  for (let i = 0; i < n; i++) {
    const r = lista[i];
    const ts = momento(r);
    if (!(ts >= t0 && ts < t1)) {
      const k = claveMes(ts);
      mes = meses.get(k);
      if (!mes) meses.set(k, (mes = { registros: [], desdeFin: [] }));
      const d = new Date(ts);
      t0 = new Date(d.getFullYear(), d.getMonth(), 1).getTime();
      t1 = new Date(d.getFullYear(), d.getMonth() + 1, 1).getTime();
    }
    mes.registros.push(r);
    mes.desdeFin.push(n - 1 - i);
  }
  return { n, meses };
}

/** The grouping of a list (anything else groups as an empty list), made once per list. */
export function porMes(lista) {
  const l = Array.isArray(lista) ? lista : VACIA;
  let g = agrupados.get(l);
  if (!g) {
    g = agrupar(l);
    agrupados.set(l, g);
  }
  return g;
}

/** A month of a grouping: { registros } in the list's order; none when the month has no record. */
export const delMes = (g, clave) => g.meses.get(clave) || SIN_REGISTROS;

/** The records whose moment is from t0 on and before t1, in the list's order. */
export function entre(g, t0, t1) {
  const partes = [];
  const k1 = claveMes(t1 - 1);
  for (let k = claveMes(t0); k <= k1; k++) {
    const m = g.meses.get(k);
    if (!m) continue;
    const parte = [];
    m.registros.forEach((r, i) => {
      const ts = momento(r);
      if (ts >= t0 && ts < t1) parte.push(i);
    });
    if (parte.length) partes.push([m, parte]);
  }
  if (partes.length === 1) return partes[0][1].map((i) => partes[0][0].registros[i]);
  // Records of several months come back in the list's order: the farthest from its end first.
  const todos = [];
  for (const [m, parte] of partes) for (const i of parte) todos.push([m.desdeFin[i], m.registros[i]]);
  return todos.sort((a, b) => b[0] - a[0]).map((x) => x[1]);
}

/** Where `d` (a place from the end) goes among a month's places, which fall along its records. */
function lugar(desdeFin, d) {
  let lo = 0;
  let hi = desdeFin.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (desdeFin[mid] > d) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// A month to change in place while a change is applied: copied the first time it is touched.
function copiaDe(meses, copiados, k) {
  let m = copiados.get(k);
  if (!m) {
    const viejo = meses.get(k) || SIN_REGISTROS;
    m = { registros: viejo.registros.slice(), desdeFin: viejo.desdeFin.slice() };
    copiados.set(k, m);
  }
  return m;
}

function conCopiados(g, n, copiados) {
  const meses = new Map(g.meses);
  for (const [k, m] of copiados) {
    if (m.registros.length) meses.set(k, m);
    else meses.delete(k);
  }
  return { n, meses };
}

/** Records put at the front: each goes first in its month, the first of them foremost. */
function alFrente(g, rows) {
  const n = g.n + rows.length;
  const nuevos = new Map(); // claveMes → [records…], [places…] in the list's order
  rows.forEach((r, j) => {
    const k = claveMes(momento(r));
    if (!nuevos.has(k)) nuevos.set(k, [[], []]);
    nuevos.get(k)[0].push(r);
    nuevos.get(k)[1].push(n - 1 - j);
  });
  const copiados = new Map();
  for (const [k, [registros, desdeFin]] of nuevos) {
    const viejo = g.meses.get(k) || SIN_REGISTROS;
    copiados.set(k, { registros: registros.concat(viejo.registros), desdeFin: desdeFin.concat(viejo.desdeFin) });
  }
  return conCopiados(g, n, copiados);
}

/** Records replaced in place: each leaves its month and joins its new one at the same place. */
function reemplazar(g, antes, { at, rows }) {
  const copiados = new Map();
  for (let j = 0; j < at.length; j++) {
    const i = at[j];
    if (!(i >= 0 && i < g.n)) return null;
    const d = g.n - 1 - i;
    const viejo = copiaDe(g.meses, copiados, claveMes(momento(antes[i])));
    const p = lugar(viejo.desdeFin, d);
    if (viejo.desdeFin[p] !== d) return null;
    viejo.registros.splice(p, 1);
    viejo.desdeFin.splice(p, 1);
    const nuevo = copiaDe(g.meses, copiados, claveMes(momento(rows[j])));
    const q = lugar(nuevo.desdeFin, d);
    nuevo.registros.splice(q, 0, rows[j]);
    nuevo.desdeFin.splice(q, 0, d);
  }
  return conCopiados(g, g.n, copiados);
}

/**
 * Carries the grouping of `antes` over to `despues`, the list `cambio` (see listas.js) made of it:
 * records put at the front, or replaced in place. Any other change, or a list never grouped,
 * leaves `despues` to be grouped whole when it is first asked for.
 */
export function seguirCambio(antes, cambio, despues) {
  if (!cambio || !Array.isArray(antes) || !Array.isArray(despues) || agrupados.has(despues)) return;
  const g = agrupados.get(antes);
  if (!g || g.n !== antes.length) return;
  let h = null;
  if (cambio.op === 'put') h = reemplazar(g, antes, cambio);
  else if (cambio.op === 'splice' && cambio.at === 0 && cambio.remove === 0) h = alFrente(g, cambio.rows);
  if (h && h.n === despues.length) agrupados.set(despues, h);
}
