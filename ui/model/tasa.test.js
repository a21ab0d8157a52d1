import { describe, expect, it } from 'vitest';
import { estadoTasa, guardarTasaTexto, leerTasa } from './tasa.js';

describe('leerTasa', () => {
  it.each([
    ['92.47', 92.47], ['36,5', 36.5], [' 40', 40], ['12abc', NaN], ['1.234,56', NaN], ['1,2,3', NaN],
    ['0', NaN], ['-3', NaN], ['abc', NaN], ['', NaN], ['Infinity', NaN], ['1e400', NaN], ['1e308', NaN],
    ['1000000', 1000000], ['1000001', NaN],
  ])('%s reads %s', (t, n) => expect(leerTasa(t)).toBe(n));
});

describe('the editor button', () => {
  it.each([
    // text, current, saved flag → text, disabled
    ['92.47', 92.47, false, 'Sin cambios', true],
    ['92.470', 92.47, false, 'Sin cambios', true],
    ['92.471', 92.47, false, 'Sin cambios', true],
    ['92.5', 92.47, false, 'Guardar tasa', false],
    ['36,5', 92.47, false, 'Guardar tasa', false],
    ['0', 92.47, false, 'Sin cambios', true],
    ['abc', 92.47, false, 'Sin cambios', true],
    ['0.001', 92.47, false, 'Sin cambios', true],
    ['92.5', 92.5, true, '✓ Tasa guardada', false],
  ])('%s against %s (saved %s) shows %s', (texto, actual, guardada, boton, disabled) => {
    const e = estadoTasa(texto, actual, guardada);
    expect(e.texto).toBe(boton);
    expect(e.disabled).toBe(disabled);
  });
});

describe('saving a typed rate', () => {
  it.each([
    ['36,5', 92.47, 36.5, '36.5'],
    ['92.50', 92.47, 92.5, '92.5'],
    ['40.456', 92.47, 40.46, '40.46'],
    ['40.455', 92.47, 40.45, '40.45'],
    ['100', 92.47, 100, '100'],
    ['0', 92.47, null, '92.47'],
    ['letras', 36.5, null, '36.5'],
    ['0.004', 92.47, null, '92.47'],
  ])('%s with current %s saves %s and shows %s', (texto, actual, rate, shown) => {
    expect(guardarTasaTexto(texto, actual)).toEqual({ rate, texto: shown });
  });
});
