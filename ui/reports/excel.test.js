import { describe, expect, it } from 'vitest';
import { CSV_CABECERA } from './modelo.js';
import { centavos, FORMATO_DINERO, hojaReportes, nombreExcel } from './excel.js';

describe('the reports spreadsheet', () => {
  it.each([
    [36.075, 36.08], [96.6364, 96.64], [1.005, 1], [-0.125, -0.13], [-0.004, 0], [0, 0], [1234567.891, 1234567.89],
    [NaN, 0], [undefined, 0],
  ])('money %s is written as %s', (x, y) => expect(Object.is(centavos(x), y)).toBe(true));

  it('holds the CSV header, then each month with its year and every amount as a number', () => {
    const m = (label, x) => ({ label, ventas: x, costo: 1, gastos: 2, devol: 3, neta: x - 3, entro: x, salio: 5 });
    const ventanas = [{ t0: new Date(2025, 11, 1).getTime() }, { t0: new Date(2026, 0, 1).getTime() }];
    const filas = hojaReportes([m('Dic', 36.075), m('Ene', 96.6364)], ventanas);
    expect(filas[0].map((c) => c.value)).toEqual(CSV_CABECERA);
    expect(filas.slice(1).map((f) => f[0].value)).toEqual(['Dic 2025', 'Ene 2026']);
    expect(filas[1].slice(1).map((c) => c.value)).toEqual([36.08, 1, 2, 3, 33.08, 36.08, 5]);
    for (const c of filas[2].slice(1)) expect([c.type, c.format]).toEqual([Number, FORMATO_DINERO]);
  });

  it('is named after the period', () => {
    expect([nombreExcel(6), nombreExcel(12)]).toEqual(['VELK-tienda-reportes-6meses.xlsx', 'VELK-tienda-reportes-12meses.xlsx']);
  });
});
