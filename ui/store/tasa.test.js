import { describe, expect, it, beforeEach } from 'vitest';
import * as money from '../model/money.js';
import { K } from './keys.js';
import { cargarLocal, setEngine, localEngine } from './store.js';
import { cargarBcv, guardarBcv } from './tasa.js';

describe('process-wide rate', () => {
  beforeEach(() => {
    localStorage.clear();
    setEngine(localEngine);
  });
  it.each([
    [undefined, 92.47], ['36.5', 36.5], ['"nonsense"', 92.47], ['{broken', 92.47], ['0', 92.47], ['-4', 92.47],
    // A rate no one could have typed (old data) would show every amount as Bs 0.00.
    ['1e308', 92.47],
  ])('stored text %s loads as %s', (texto, rate) => {
    if (texto !== undefined) localStorage.setItem(K.bcv, texto);
    cargarLocal();
    expect(cargarBcv()).toBe(rate);
    expect(money.BCV).toBe(rate);
  });
  it('saves a new rate as a plain number and sets the running value', () => {
    cargarLocal();
    guardarBcv(36.5);
    expect(money.BCV).toBe(36.5);
    expect(localStorage.getItem(K.bcv)).toBe('36.5');
  });
});
