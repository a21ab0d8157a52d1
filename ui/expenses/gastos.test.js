import { describe, it, expect } from 'vitest';
import { aplicarCambio } from '../model/listas.js';
import { mesKey, gastosDelMes, totalFijos, entradaValida, fijosPendientes, fijoRegistrado } from './gastos.js';
import * as reglas from './gastos.js';

// Each change as the list it leaves.
const aplicada = (regla) => (lista, ...args) => aplicarCambio(lista, regla(lista, ...args));
const nuevoGasto = aplicada(reglas.nuevoGasto);
const borrarGasto = aplicada(reglas.borrarGasto);
const nuevoFijo = aplicada(reglas.nuevoFijo);
const quitarFijo = aplicada(reglas.quitarFijo);
const registrarFijos = aplicada(reglas.registrarFijos);

const t = (y, m, d, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const NOW = t(2025, 3, 5, 10, 30);

describe('month key', () => {
  it.each([
    [t(2025, 3, 5), '2025-3'],
    [t(2025, 12, 31, 23, 59), '2025-12'],
    [t(2026, 1, 1, 0, 0), '2026-1'],
  ])('%s gives %s', (now, key) => expect(mesKey(now)).toBe(key));
});

describe('expense entries', () => {
  it.each([
    ['', '5', false],
    ['   ', '5', false],
    ['Luz', '', false],
    ['Luz', '0', false],
    ['Luz', '-3', false],
    ['Luz', 'abc', false],
    [' Luz ', '12.5', true],
    ['Luz', '12,5', true],
    ['Luz', '7abc', false],
    ['Luz', '1.234,50', false],
    ['Luz', '1e308', false],
    ['Luz', '2000000', false],
  ])('description %j with amount %j is valid: %s', (desc, monto, ok) => {
    expect(entradaValida(desc, monto)).toBe(ok);
  });

  it('registers a one-off expense at the front, trimmed, with the amount as read', () => {
    const viejo = { id: 1, ts: 1, desc: 'Viejo', monto: 3, method: 'pm' };
    const out = nuevoGasto([viejo], { desc: '  Bolsas ', monto: '12.345', method: 'zelle' }, NOW);
    expect(out).toEqual([{ id: NOW, ts: NOW, desc: 'Bolsas', monto: 12.345, method: 'zelle' }, viejo]);
    expect(Object.keys(out[0])).toEqual(['id', 'ts', 'desc', 'monto', 'method']);
  });

  it('refuses invalid entries by returning the same list', () => {
    const lista = [];
    expect(nuevoGasto(lista, { desc: ' ', monto: '5', method: 'pm' }, NOW)).toBe(lista);
    expect(nuevoGasto(lista, { desc: 'x', monto: '0', method: 'pm' }, NOW)).toBe(lista);
    const fijos = [];
    expect(nuevoFijo(fijos, { desc: '', monto: '10' }, NOW)).toBe(fijos);
    expect(nuevoFijo(fijos, { desc: 'Luz', monto: '' }, NOW)).toBe(fijos);
  });

  it('deletes only the expense with that id', () => {
    const a = { id: 1, ts: NOW, monto: 1 };
    const b = { id: 2, ts: NOW, monto: 2 };
    expect(borrarGasto([a, b], 1)).toEqual([b]);
    const lista = [a];
    expect(borrarGasto(lista, 99)).toBe(lista);
  });

  it('lists only the expenses since the first of the month, in stored order, with their total', () => {
    const g = (id, ts, monto) => ({ id, ts, desc: 'x', monto, method: 'pm' });
    const lista = [g(3, NOW, 5.5), g(2, t(2025, 3, 1, 0, 0), 2), g(1, t(2025, 2, 28, 23, 59), 100)];
    const mes = gastosDelMes(lista, NOW);
    expect(mes.lista.map((x) => x.id)).toEqual([3, 2]);
    expect(mes.total).toBe(7.5);
  });
});

describe('fixed costs across a month change', () => {
  const azar = (() => { let i = 0; return () => (++i) / 10; })();

  it('add, register one, register the rest, turn pending again next month', () => {
    let fijos = [];
    fijos = nuevoFijo(fijos, { desc: ' Alquiler ', monto: '200' }, NOW);
    fijos = nuevoFijo(fijos, { desc: 'Luz', monto: '30.5' }, NOW + 1);
    fijos = nuevoFijo(fijos, { desc: 'Sueldo', monto: '150' }, NOW + 2);
    expect(fijos).toEqual([
      { id: NOW, desc: 'Alquiler', monto: 200 },
      { id: NOW + 1, desc: 'Luz', monto: 30.5 },
      { id: NOW + 2, desc: 'Sueldo', monto: 150 },
    ]);
    expect(totalFijos(fijos)).toBe(380.5);

    // Adding a fixed cost is no expense yet.
    let gastos = [];
    expect(gastosDelMes(gastos, NOW).total).toBe(0);
    expect(fijosPendientes(fijos, gastos, NOW)).toEqual(fijos);

    // Register the second one on its own.
    const t1 = NOW + 1000;
    gastos = registrarFijos(gastos, [fijos[1]], t1, azar);
    expect(gastos).toEqual([{ id: t1 + 0.1, ts: t1, desc: 'Luz', monto: 30.5, method: 'fijo', fijoId: NOW + 1,
      mesKey: '2025-3' }]);
    expect(Object.keys(gastos[0])).toEqual(['id', 'ts', 'desc', 'monto', 'method', 'fijoId', 'mesKey']);
    // Registering it again this month does nothing.
    expect(registrarFijos(gastos, [fijos[1]], t1 + 5, azar)).toBe(gastos);

    // The two pending ones in one step: list order, each to the front, so the last ends up first.
    const pend = fijosPendientes(fijos, gastos, t1);
    expect(pend.map((f) => f.desc)).toEqual(['Alquiler', 'Sueldo']);
    expect(pend.reduce((s, f) => s + f.monto, 0)).toBe(350);
    const t2 = t(2025, 3, 31, 23, 59);
    gastos = registrarFijos(gastos, pend, t2, azar);
    expect(gastos.map((g) => g.desc)).toEqual(['Sueldo', 'Alquiler', 'Luz']);
    expect(new Set(gastos.map((g) => g.id)).size).toBe(3);
    expect(gastos.slice(0, 2).every((g) => g.id > t2 && g.id < t2 + 1)).toBe(true);
    expect(fijosPendientes(fijos, gastos, t2)).toEqual([]);
    expect(gastosDelMes(gastos, t2).total).toBe(380.5);

    // First day of April: every fixed cost is pending again; March's expenses stay stored.
    const abril = t(2025, 4, 1, 0, 0);
    expect(fijosPendientes(fijos, gastos, abril)).toEqual(fijos);
    expect(gastosDelMes(gastos, abril)).toEqual({ lista: [], total: 0 });
    gastos = registrarFijos(gastos, fijos, abril, azar);
    expect(gastos.slice(0, 3).map((g) => g.mesKey)).toEqual(['2025-4', '2025-4', '2025-4']);
    expect(gastos).toHaveLength(6);

    // Deleting this month's expense of a fixed cost makes it pending again.
    const luzAbril = gastos.find((g) => g.desc === 'Luz' && g.mesKey === '2025-4');
    const sinLuz = borrarGasto(gastos, luzAbril.id);
    expect(fijosPendientes(fijos, sinLuz, abril).map((f) => f.desc)).toEqual(['Luz']);

    // Removing a fixed cost keeps the expenses registered from it.
    const sinAlquiler = quitarFijo(fijos, NOW);
    expect(sinAlquiler.map((f) => f.desc)).toEqual(['Luz', 'Sueldo']);
    expect(gastos.filter((g) => g.fijoId === NOW)).toHaveLength(2);
    expect(quitarFijo(fijos, 12345)).toBe(fijos);
  });

  it('goes by the month key, not by the date of the expense', () => {
    const fijo = { id: 9, desc: 'Agua', monto: 10 };
    // Registered for February but dated in March (e.g. the clock was wrong): still pending for March.
    const gastos = [{ id: 1, ts: NOW, desc: 'Agua', monto: 10, method: 'fijo', fijoId: 9, mesKey: '2025-2' }];
    expect(fijoRegistrado(gastos, fijo, NOW)).toBe(false);
  });
});
