import { describe, test, expect, it } from 'vitest';
import {
  PIN_INICIAL, PINS_FACILES, revisarPinNuevo, mensajePinNuevo, hashPin, verificarPin, esPinInicial,
  tipoPinGuardado, esPinPlano, leerHash, soloDigitos, PIN_ITERACIONES, esperaTrasFallos, leerIntentos,
  registrarFallo, esperaRestante, textoIntentos, relojEspera,
} from './pin.js';

// Few iterations keep the table fast; one case checks the real work factor.
const ITER = 1000;

describe('a new PIN', () => {
  test.each([
    // pin, repetition, first failing check
    ['', '', 'formato'],
    ['123', '123', 'formato'],
    ['1234567', '1234567', 'formato'],
    ['12a4', '12a4', 'formato'],
    [' 4826', ' 4826', 'formato'],
    ['0000', '0000', 'obvia'],
    ['777777', '777777', 'obvia'],
    [PIN_INICIAL, PIN_INICIAL, 'obvia'],
    ['1234', '9999', 'obvia'], // weakness is checked before the repetition
    ['0123', '0123', 'obvia'],
    ['6789', '6789', 'obvia'],
    ['4321', '4321', 'obvia'],
    ['9876', '9876', 'obvia'],
    ['12345', '12345', 'obvia'],
    ['543210', '543210', 'obvia'],
    ['456789', '456789', 'obvia'],
    ['4826', '4827', 'distintas'],
    ['4826', '', 'distintas'],
    ['4826', '4826', null],
    ['2580', '2580', null],
    ['13579', '13579', null],
    ['1235', '1235', null],
    ['098765', '098765', null],
  ])('%j repeated as %j → %s', (pin, rep, esperado) => {
    expect(revisarPinNuevo(pin, rep)).toBe(esperado);
  });

  test.each([
    ['formato', 'crear', 'La clave debe tener de 4 a 6 números.'],
    ['formato', 'cambiar', 'La clave debe tener de 4 a 6 números.'],
    ['obvia', 'crear', `Elige una clave menos obvia (no ${PIN_INICIAL}, 0000 ni números repetidos).`],
    ['obvia', 'cambiar', `Esa clave es muy fácil de adivinar. Evita ${PIN_INICIAL}, 0000 o números repetidos.`],
    ['distintas', 'crear', 'Las dos claves no coinciden.'],
    ['distintas', 'cambiar', 'Las dos claves no coinciden.'],
  ])('message for %s in %s mode', (fallo, modo, texto) => {
    expect(mensajePinNuevo(fallo, modo)).toBe(texto);
  });

  test('the easily guessed list holds every run of four to six consecutive digits, both ways', () => {
    // 7 + 6 + 5 windows of length 4, 5 and 6 over "0123456789", each ascending and descending.
    expect(PINS_FACILES).toHaveLength(36);
    expect(PINS_FACILES).toEqual(expect.arrayContaining(['0123', '3456', '6789', '3210', '01234', '987654', '456789']));
    expect(PINS_FACILES.every((p) => /^\d{4,6}$/.test(p))).toBe(true);
  });

  test('typing keeps digits only', () => {
    expect(soloDigitos('12a-3 4٣')).toBe('1234');
  });
});

describe('the stored form', () => {
  test('is salted, never looks like a plain PIN, and verifies only the right PIN', async () => {
    const a = await hashPin('4826');
    const b = await hashPin('4826');
    expect(a).not.toBe(b);
    expect(a).toMatch(/^pbkdf2\$sha256\$\d+\$[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+$/);
    expect(esPinPlano(a)).toBe(false);
    expect(a).not.toContain('4826');
    expect(leerHash(a).iter).toBe(PIN_ITERACIONES);
    expect(leerHash(a).sal).toHaveLength(16);
    expect(await verificarPin('4826', a)).toEqual({ ok: true, rehacer: false });
    expect(await verificarPin('4827', a)).toEqual({ ok: false, rehacer: false });
    expect(await verificarPin('', a)).toEqual({ ok: false, rehacer: false });
  });

  test.each([
    // stored value, entry, result
    [null, PIN_INICIAL, { ok: true, rehacer: false }],
    [null, '4826', { ok: false, rehacer: false }],
    ['4826', '4826', { ok: true, rehacer: true }],
    ['4826', PIN_INICIAL, { ok: false, rehacer: false }],
    ['482611', '4826', { ok: false, rehacer: false }],
    // unreadable: the initial PIN applies
    ['basura', PIN_INICIAL, { ok: true, rehacer: false }],
    ['pbkdf2$sha256$x$AA==$AA==', PIN_INICIAL, { ok: true, rehacer: false }],
    ['', PIN_INICIAL, { ok: true, rehacer: false }],
  ])('stored %j, entry %j', async (guardado, entrada, esperado) => {
    expect(await verificarPin(entrada, guardado)).toEqual(esperado);
  });

  test.each([
    [null, 'inicial'],
    ['4826', 'plano'],
    ['12345678', 'inicial'],
    ['pbkdf2$sha256$1000$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=', 'hash'],
    ['pbkdf2$sha256$1000$AAAA$AAAA', 'inicial'],
  ])('kind of stored value %j is %s', (v, tipo) => {
    expect(tipoPinGuardado(v)).toBe(tipo);
  });

  test.each([
    ['nothing stored', async () => null, true],
    ['the initial PIN stored plain', async () => PIN_INICIAL, true],
    ['the initial PIN stored hashed', () => hashPin(PIN_INICIAL, ITER), true],
    ['another PIN stored plain', async () => '4826', false],
    ['another PIN stored hashed', () => hashPin('4826', ITER), false],
  ])('initial PIN in force with %s: %s', async (_, guardado, esperado) => {
    expect(await esPinInicial(await guardado())).toBe(esperado);
  });
});

describe('waiting after wrong entries', () => {
  it.each([
    [0, 0], [4, 0], [5, 30e3], [6, 60e3], [7, 120e3], [11, 1920e3], [12, 3600e3], [40, 3600e3],
  ])('after %i wrong entries the wait is %i ms', (fallos, ms) => expect(esperaTrasFallos(fallos)).toBe(ms));

  it.each([
    [null], ['basura'], ['{"fallos":-1,"hasta":0}'], ['{"fallos":1.5,"hasta":0}'], ['{"fallos":2,"hasta":"x"}'], ['[]'],
  ])('reads %j as no wrong entry', (t) => expect(leerIntentos(t)).toEqual({ fallos: 0, hasta: 0 }));

  it('counts each wrong entry and waits from the fifth on', () => {
    let e = { fallos: 0, hasta: 0 };
    for (let i = 0; i < 4; i++) e = registrarFallo(e, 1000);
    expect(esperaRestante(e, 1000)).toBe(0);
    e = registrarFallo(e, 1000);
    expect(leerIntentos(textoIntentos(e))).toEqual({ fallos: 5, hasta: 31000 });
    expect(esperaRestante(e, 1000)).toBe(30000);
    expect(esperaRestante(e, 30999)).toBe(1);
    expect(esperaRestante(e, 31000)).toBe(0);
  });

  it('never waits longer than the count calls for when the clock went back', () => {
    const e = { fallos: 5, hasta: Date.UTC(2030, 0, 1) };
    expect(esperaRestante(e, Date.UTC(2025, 0, 1))).toBe(30000);
  });

  it.each([[30000, '0:30'], [29001, '0:30'], [1, '0:01'], [61000, '1:01'], [3600000, '60:00']])(
    '%i ms shows %s', (ms, txt) => expect(relojEspera(ms)).toBe(txt));
});
