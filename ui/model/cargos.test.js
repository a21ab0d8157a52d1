import { describe, expect, it } from 'vitest';
import { bolsaCobrable, bolsaDeCosto, ivaVigente, precioBolsa } from './cargos.js';

describe('charges', () => {
  it.each([
    [{ modo: 'cobrar', precio: 0.5 }, 0.5, true, false],
    [{ modo: 'cobrar', precio: '0.75' }, 0.75, true, false],
    [{ modo: 'cobrar', precio: '0,75' }, 0.75, true, false],
    [{ modo: 'cobrar', precio: '' }, 0, false, false],
    [{ modo: 'cobrar', precio: 0 }, 0, false, false],
    [{ modo: 'cobrar', precio: 'gratis' }, 0, false, false],
    [{ modo: 'cobrar', precio: '1e308' }, 0, false, false],
    [{ modo: 'cobrar', precio: 1e308 }, 0, false, false],
    [{ modo: 'costo', precio: '1,5' }, 1.5, false, true],
    [{ modo: 'costo', precio: 0 }, 0, false, false],
    [undefined, 0, false, false],
  ])('bag record %j reads %s', (cfg, precio, cobrable, costo) => {
    expect(precioBolsa(cfg)).toBe(precio);
    expect(bolsaCobrable(cfg)).toBe(cobrable);
    expect(bolsaDeCosto(cfg)).toBe(costo);
  });
  it.each([
    [{ ivaPct: 16, ivaOn: false }, 0], [{ ivaPct: 16, ivaOn: true }, 16], [{ ivaPct: 'x', ivaOn: true }, 0],
    [undefined, 0],
  ])('tax record %j applies %s%%', (cfg, p) => expect(ivaVigente(cfg)).toBe(p));
});
