// Expenses and monthly fixed costs: the month's list and totals, and every change to either list.
// Each change is answered as what changes (see listas.js), or null when its guard refuses, so bad
// input stores nothing.
import { inicioMes } from '../model/fechas.js';
import { alFrente, empalme, quitarSi } from '../model/listas.js';
import { num } from '../model/money.js';
import { leerCampo, valorCampo } from '../model/numero.js';

/** The marker stored as `method` on an expense registered from a fixed cost. */
export const METODO_FIJO = 'fijo';

/** The month a fixed cost is registered for: year, "-", month 1…12 without a leading zero. */
export function mesKey(now) {
  const d = new Date(now);
  return `${d.getFullYear()}-${d.getMonth() + 1}`;
}

const suma = (lista) => lista.reduce((s, g) => s + num(g.monto), 0);

/** The expenses since the first of the current month, in stored order, and their sum. */
export function gastosDelMes(gastos, now) {
  const desde = inicioMes(now);
  const lista = gastos.filter((g) => num(g.ts) >= desde);
  return { lista, total: suma(lista) };
}

export const totalFijos = (fijos) => suma(fijos);

/** Whether the typed pair may become an expense or a fixed cost: a description and an amount above 0. */
export function entradaValida(desc, montoTxt) {
  const l = leerCampo(montoTxt, 'dinero');
  return String(desc ?? '').trim() !== '' && l.error === null && l.valor > 0;
}

export function fijoRegistrado(gastos, fijo, now) {
  const key = mesKey(now);
  return gastos.some((g) => g.fijoId === fijo.id && g.mesKey === key);
}

/** The fixed costs not yet registered this month, in the fixed-cost list's order. */
export function fijosPendientes(fijos, gastos, now) {
  return fijos.filter((f) => !fijoRegistrado(gastos, f, now));
}

/** A one-off expense, at the front of the expenses. */
export function nuevoGasto(gastos, { desc, monto, method }, now) {
  if (!entradaValida(desc, monto)) return null;
  return alFrente([{ id: now, ts: now, desc: String(desc).trim(), monto: valorCampo(monto, 'dinero'), method }]);
}

export function borrarGasto(gastos, id) {
  return quitarSi(gastos, (g) => g.id === id);
}

/** A fixed cost, at the end of the fixed costs. */
export function nuevoFijo(fijos, { desc, monto }, now) {
  if (!entradaValida(desc, monto)) return null;
  return empalme(fijos.length, 0, [{ id: now, desc: String(desc).trim(), monto: valorCampo(monto, 'dinero') }]);
}

export function quitarFijo(fijos, id) {
  return quitarSi(fijos, (f) => f.id === id);
}

/**
 * Registers the given fixed costs for the current month, in the given order, each at the front, so
 * the last one ends up first. Ones already registered this month are skipped. The random fraction
 * keeps the ids of several registered in the same millisecond apart.
 */
export function registrarFijos(gastos, fijos, now, azar = Math.random) {
  const key = mesKey(now);
  const nuevos = [];
  for (const f of fijos) {
    if (fijoRegistrado(gastos, f, now) || fijoRegistrado(nuevos, f, now)) continue;
    nuevos.unshift({ id: now + azar(), ts: now, desc: f.desc, monto: f.monto, method: METODO_FIJO, fijoId: f.id,
      mesKey: key });
  }
  return nuevos.length ? alFrente(nuevos) : null;
}
