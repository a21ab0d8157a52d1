import { describe, it, expect } from 'vitest';
import { modeloMetas, leerFinanzas, diasDelMes, fijosTotal } from './metas.js';

const NOW = new Date(2025, 3, 15, 10).getTime(); // April: 30 days
const fin = (margenManual, semaforo = { amarillo: 25, verde: 40 }) => ({ margenManual, semaforo });
const base = { ventasPeriodo: 0, costoPeriodo: 0, ventasMes: 0, fijos: [], finanzas: fin(null), meta: '', now: NOW };
const calc = (x) => modeloMetas({ ...base, ...x });

describe('goals figures', () => {
  it.each([
    ['no sales, no manual margin: no margin, no point, no goal whatever profit is typed',
      { meta: '500', fijos: [{ monto: 600 }] },
      { mReal: null, mUsado: null, pe: null, ventasNec: null, metaDiaria: null, campoMargen: '', sobrescrito: false, cobertura: 0, cubierto: false }],
    ['margin field 0: overridden with 0, no point and no goal',
      { ventasPeriodo: 100, costoPeriodo: 60, finanzas: fin('0'), meta: '400', fijos: [{ monto: 600 }] },
      { sobrescrito: true, mUsado: 0, pe: null, ventasNec: null, campoMargen: '0', mRealRed: 40 }],
    ['cleared margin field: the real margin again, shown rounded',
      { ventasPeriodo: 1000, costoPeriodo: 624, finanzas: fin('') },
      { sobrescrito: false, mRealRed: 38, campoMargen: '38' }],
    ['fixed costs 600, margin 40, sales 900: 60 % covered, not yet',
      { finanzas: fin('40'), fijos: [{ monto: 250 }, { monto: 350 }, { nombre: 'sin monto' }], ventasMes: 900 },
      { fijosTotal: 600, pe: 1500, cobertura: 60, cubierto: false }],
    ['no fixed costs and a positive margin: point 0, empty bar, covered',
      { finanzas: fin('40'), ventasMes: 250 },
      { pe: 0, cobertura: 0, cubierto: true }],
    ['sales above the point: the bar caps at 100',
      { finanzas: fin('40'), fijos: [{ monto: 600 }], ventasMes: 4000 },
      { pe: 1500, cobertura: 100, cubierto: true }],
    ['profit 400, fixed 600, margin 40, 30-day month',
      { finanzas: fin('40'), fijos: [{ monto: 600 }], meta: '400' },
      { ventasNec: 2500, diasMes: 30, metaDiaria: 2500 / 30 }],
    ['a negative manual margin is refused: no margin, no point',
      { ventasPeriodo: 100, costoPeriodo: 50, finanzas: fin('-5') },
      { sobrescrito: true, mUsado: null, pe: null }],
    ['a manual margin with a decimal comma',
      { finanzas: fin('37,5'), fijos: [{ monto: 750 }] },
      { mUsado: 37.5, pe: 2000 }],
  ])('%s', (_, entrada, esperado) => {
    expect(calc(entrada)).toMatchObject(esperado);
  });

  it('the real margin 37.6 % shows as 38 while the point uses 37.6 unrounded', () => {
    const r = calc({ ventasPeriodo: 1000, costoPeriodo: 624, fijos: [{ monto: 376 }] });
    expect(r.mReal).toBeCloseTo(37.6, 10);
    expect(r.campoMargen).toBe('38');
    expect(r.pe).toBeCloseTo(1000, 9);
  });

  it('a profit of 0 or an unreadable one gives no goal', () => {
    for (const meta of ['', '0', '-3', 'abc']) expect(calc({ finanzas: fin('40'), meta }).ventasNec).toBeNull();
  });
});

describe('finance settings and calendar', () => {
  it.each([
    [undefined, fin(null)],
    ['texto', fin(null)],
    [[1, 2], fin(null)],
    [{ margenManual: '35' }, fin('35')],
    [{ margenManual: null, semaforo: { amarillo: 10 } }, fin(null, { amarillo: 10, verde: 40 })],
    [{ semaforo: 3 }, fin(null)],
  ])('reads %j', (raw, esperado) => expect(leerFinanzas(raw)).toEqual(esperado));

  it.each([
    [new Date(2024, 1, 10), 29], [new Date(2025, 1, 28, 23), 28], [new Date(2025, 11, 31), 31], [new Date(2025, 3, 1), 30],
  ])('%s has %i days', (d, n) => expect(diasDelMes(d.getTime())).toBe(n));

  it('fixed costs total reads absent and text amounts', () => {
    expect(fijosTotal([{ monto: '10.5' }, {}, { monto: 4 }])).toBe(14.5);
    expect(fijosTotal(null)).toBe(0);
  });
});
