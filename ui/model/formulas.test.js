import { describe, it, expect } from 'vitest';
import { fzMargenReal, fzPuntoEquilibrio, fzVentasParaGanancia, fzSemaforo, FZ_COLOR, FZ_TXT } from './formulas.js';
import { K, defaultOf } from '../store/keys.js';

const DEF = { amarillo: 25, verde: 40 };

describe('fzMargenReal', () => {
  it.each([
    ['a normal history', 100, 60, 40],
    ['cost above sales gives a negative margin', 100, 130, -30],
    ['no cost at all is a 100 % margin', 50, 0, 100],
    ['zero sales has no value', 0, 0, null],
    ['negative sales has no value', -10, 5, null],
    ['sales that are not a number have no value', 'x', 5, null],
    ['undefined sales have no value', undefined, 5, null],
  ])('%s', (_, ventas, costo, want) => {
    const got = fzMargenReal(ventas, costo);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 10);
  });
});

describe('fzPuntoEquilibrio and fzVentasParaGanancia', () => {
  it.each([
    ['fixed costs over the margin', 600, 40, 1500],
    ['no fixed costs break even at 0 (a value, not none)', 0, 40, 0],
    ['zero margin has no value', 600, 0, null],
    ['negative margin has no value', 600, -5, null],
    ['a margin that is not a number has no value', 600, NaN, null],
    ['a margin given as null has no value', 600, null, null],
  ])('break-even: %s', (_, fijos, margen, want) => {
    expect(fzPuntoEquilibrio(fijos, margen)).toBe(want);
  });

  it.each([
    ['fixed costs plus profit over the margin', 600, 400, 40, 2500],
    ['margin 100 gives fixed costs plus profit', 600, 400, 100, 1000],
    ['zero margin has no value', 600, 400, 0, null],
    ['negative margin has no value', 600, 400, -1, null],
  ])('sales for a profit: %s', (_, fijos, ganancia, margen, want) => {
    expect(fzVentasParaGanancia(fijos, ganancia, margen)).toBe(want);
  });
});

describe('fzSemaforo', () => {
  it.each([
    ['exactly on the yellow threshold is yellow', 20, 15, DEF, 25, 'amarillo'],
    ['exactly on the green threshold is green', 20, 12, DEF, 40, 'verde'],
    ['just under yellow is red', 20, 15.01, DEF, 24.95, 'rojo'],
    ['price equal to cost is red at 0', 20, 20, DEF, 0, 'rojo'],
    ['cost above price is red with a negative margin', 20, 30, DEF, -50, 'rojo'],
    ['the editor example, cost 9 price 22', 22, 9, DEF, 59.0909, 'verde'],
    ['reversed thresholds: below amarillo is red', 20, 15, { amarillo: 50, verde: 30 }, 25, 'rojo'],
    ['reversed thresholds: between verde and amarillo is still red', 20, 12, { amarillo: 50, verde: 30 }, 40, 'rojo'],
    ['reversed thresholds: above both is green', 20, 5, { amarillo: 50, verde: 30 }, 75, 'verde'],
    ['both thresholds 0: margin 0 is green', 20, 20, { amarillo: 0, verde: 0 }, 0, 'verde'],
    ['both thresholds 0: a negative margin is red', 20, 21, { amarillo: 0, verde: 0 }, -5, 'rojo'],
  ])('%s', (_, precio, costo, cfg, m, nivel) => {
    const r = fzSemaforo(precio, costo, cfg);
    expect(r.nivel).toBe(nivel);
    expect(r.m).toBeCloseTo(m, 3);
  });

  it('never gives yellow with reversed thresholds, whatever the margin', () => {
    const cfg = { amarillo: 50, verde: 30 };
    for (let costo = -10; costo <= 40; costo += 0.5) {
      expect(fzSemaforo(20, costo, cfg).nivel).not.toBe('amarillo');
    }
  });

  it.each([0, -5, NaN, undefined, '0'])('a price of %s has no value', (precio) => {
    expect(fzSemaforo(precio, 1, DEF)).toBeNull();
  });
});

describe('level tables and finance settings', () => {
  it('every level has its colour and text', () => {
    expect(FZ_COLOR).toEqual({ rojo: '#E5484D', amarillo: '#E8A93B', verde: '#2ED8A3' });
    expect(FZ_TXT).toEqual({ rojo: 'pierdes o casi', amarillo: 'ajustado', verde: 'margen sano' });
  });

  it('the finance settings default to no manual margin and thresholds 25/40, fresh each time', () => {
    const a = defaultOf(K.finanzas);
    expect(a).toEqual({ margenManual: null, semaforo: { amarillo: 25, verde: 40 } });
    a.semaforo.verde = 99;
    expect(defaultOf(K.finanzas).semaforo.verde).toBe(40);
  });
});
