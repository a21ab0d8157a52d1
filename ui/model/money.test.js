import { describe, expect, it } from 'vitest';
import { PAY, PAY_KEYS, bs, factorBs, fmt, menosUsd, payName, pct, rf, usd } from './money.js';

describe('fmt', () => {
  it.each([
    [0, '0.00'], [undefined, '0.00'], [null, '0.00'], [false, '0.00'], ['', '0.00'], [NaN, '0.00'],
    ['abc', '0.00'], [Infinity, '0.00'],
    [92.47, '92.47'], [1000, '1.000.00'], [999.999, '1.000.00'], [1234.5, '1.234.50'],
    [1234567.891, '1.234.567.89'], [-1234, '-1.234.00'], [0.005, '0.01'], [-0.004, '-0.00'],
    ['12.5', '12.50'], [0.125, '0.13'], [-0.125, '-0.13'], [1.005, '1.00'], [2.675, '2.67'],
    [-999999.5, '-999.999.50'], [100, '100.00'], [1e21, '1.000.000.000.000.000.000.000.00'],
  ])('%s → %s', (value, text) => {
    expect(fmt(value)).toBe(text);
    expect(rf(value)).toBe(text);
  });
});

describe('display patterns', () => {
  it('writes dollars, deductions, bolívares and percentages', () => {
    expect(usd(22)).toBe('$22.00');
    expect(menosUsd(4.8)).toBe('-$4.80');
    expect(bs(22, 92.47)).toBe('Bs 2.034.34');
    expect(bs(50.112, 92.47)).toBe('Bs 4.633.86');
    expect(pct(16)).toBe('16.00%');
  });
  it('multiplies receipts by 1 when the rate is 0 or missing', () => {
    expect([factorBs(0), factorBs(undefined), factorBs('x'), factorBs(36.5)]).toEqual([1, 1, 1, 36.5]);
  });
});

describe('payment methods', () => {
  it('keeps the fixed order and three fields per entry', () => {
    expect(PAY_KEYS).toEqual(['pm', 'pdv', 'zelle', 'binance', 'efectivo']);
    expect(PAY_KEYS.map((k) => PAY[k].name)).toEqual(['Pago Móvil', 'Punto de venta', 'Zelle', 'Binance', 'Efectivo $']);
    expect(PAY_KEYS.map((k) => PAY[k].icon)).toEqual(['phone', 'card', 'banknote', 'coin', 'dollar']);
    expect(PAY_KEYS.map((k) => PAY[k].color)).toEqual(['#2ED8A3', '#0984E3', '#6C5CE7', '#F0B90B', '#00B894']);
    for (const k of PAY_KEYS) expect(Object.keys(PAY[k])).toEqual(['name', 'icon', 'color']);
  });
  it.each([['zelle', 'Zelle'], ['mixto', 'mixto'], ['fijo', 'fijo'], ['toString', 'toString']])(
    'shows %s as %s', (k, name) => expect(payName(k)).toBe(name));
});
