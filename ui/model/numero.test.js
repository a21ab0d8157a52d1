import { describe, expect, it } from 'vitest';
import { MSG_NUMERO, leerCampo, montoGuardado, valorCampo } from './numero.js';

const ok = (valor, eco = null) => ({ vacio: false, valor, error: null, eco });
const mal = (error) => ({ vacio: false, valor: null, error, eco: null });

describe('reading a typed amount', () => {
  it.each([
    ['22', ok(22)],
    ['2,5', ok(2.5, '$2.50')],
    ['2.5', ok(2.5)],
    [' 10,5 ', ok(10.5, '$10.50')],
    [',5', ok(0.5, '$0.50')],
    ['2,', ok(2, '$2.00')],
    ['2.', ok(2)],
    ['10.500', ok(10.5, '$10.50')],
    ['0', ok(0)],
    ['0007', ok(7)],
    ['1.234', ok(1.234, '$1.23')],
    ['1000000', ok(1000000)],
    ['', { vacio: true, valor: 0, error: null, eco: null }],
    ['   ', { vacio: true, valor: 0, error: null, eco: null }],
    ['1.234,56', mal(MSG_NUMERO.miles)],
    ['1,234.5', mal(MSG_NUMERO.miles)],
    ['1 234', mal(MSG_NUMERO.miles)],
    ['1,2,3', mal(MSG_NUMERO.miles)],
    ['12abc', mal(MSG_NUMERO.noNumero)],
    ['abc', mal(MSG_NUMERO.noNumero)],
    ['1e308', mal(MSG_NUMERO.noNumero)],
    ['Infinity', mal(MSG_NUMERO.noNumero)],
    ['0x10', mal(MSG_NUMERO.noNumero)],
    ['.', mal(MSG_NUMERO.noNumero)],
    ['-', mal(MSG_NUMERO.noNumero)],
    ['+5', mal(MSG_NUMERO.noNumero)],
    ['-3', mal(MSG_NUMERO.negativo)],
    ['1000000,01', mal('Monto demasiado alto: el máximo es $1.000.000.00.')],
    ['99999999999999999999999999', mal('Monto demasiado alto: el máximo es $1.000.000.00.')],
  ])('%j', (texto, esperado) => expect(leerCampo(texto, 'dinero')).toEqual(esperado));
});

describe('each kind of field has its own bounds and echo', () => {
  it.each([
    ['porcentaje', '16', ok(16)],
    ['porcentaje', '8,5', ok(8.5, '8.50%')],
    ['porcentaje', '100', ok(100)],
    ['porcentaje', '100,5', mal('Porcentaje demasiado alto: el máximo es 100%.')],
    ['tasa', '36,5', ok(36.5, 'Bs 36.50')],
    ['tasa', '0', mal(MSG_NUMERO.cero)],
    ['tasa', '1e308', mal(MSG_NUMERO.noNumero)],
    ['tasa', '2000000', mal('Tasa demasiado alta: el máximo es Bs 1.000.000.00 por $.')],
    // A stock is whole units: decimals are dropped and a negative count is 0, and the field says so.
    ['unidades', '3', ok(3)],
    ['unidades', '2.7', ok(2, '2')],
    ['unidades', '2,7', ok(2, '2')],
    ['unidades', '-3', ok(0, '0')],
    ['unidades', '100000', ok(100000)],
    ['unidades', '100001', mal('Cantidad demasiado alta: el máximo es 100.000.')],
  ])('%s %j', (tipo, texto, esperado) => expect(leerCampo(texto, tipo)).toEqual(esperado));

  it('reads stored numbers with the same bounds', () => {
    expect(leerCampo(0.5, 'dinero')).toEqual(ok(0.5));
    expect(leerCampo(1e308, 'dinero').error).toMatch(/demasiado alto/);
    expect(leerCampo(Infinity, 'dinero').error).toBe(MSG_NUMERO.noNumero);
    expect(leerCampo(NaN, 'dinero').error).toBe(MSG_NUMERO.noNumero);
  });

  it('counts a refused or empty text as 0 where a value is needed', () => {
    expect([valorCampo('2,5'), valorCampo(''), valorCampo('12abc'), valorCampo('-3'), valorCampo(null)])
      .toEqual([2.5, 0, 0, 0, 0]);
  });
});

describe('amounts read from stored records', () => {
  it.each([
    [22, true, 22], ['22', true, 22], [undefined, true, 0], [0, true, 0],
    [null, false, 0], [NaN, false, 0], [Infinity, false, 0], ['abc', false, 0], ['', false, 0], [{}, false, 0],
  ])('%j is ok: %s, worth %s', (x, esOk, valor) => expect(montoGuardado(x)).toEqual({ ok: esOk, valor }));
});
