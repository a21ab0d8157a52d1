import { describe, test, expect } from 'vitest';
import { FALLOS, tipoDeFallo } from './cliente.js';
import { motivoDe } from './motorHost.js';

const fallo = (campos) => Object.assign(new Error('x'), campos);

// What the page makes of each failed call, from the kind the host named in its answer; a status
// alone says nothing (403 was once read as a full disk).
describe('the page reads a refusal by the kind the host named', () => {
  test.each([
    ['the disk is full', { estado: 507, tipo: FALLOS.sinEspacio }, 'sin_espacio'],
    ['a session of an earlier run', { estado: 403, tipo: FALLOS.sinSesion }, 'sin_sesion'],
    ['only the owner may', { estado: 403, tipo: FALLOS.sinDerecho }, 'sin_derecho'],
    ['another page holds the store', { estado: 423, tipo: FALLOS.otraPagina }, 'otra_pagina'],
    ['a version conflict', { estado: 409, tipo: FALLOS.conflicto }, 'conflicto'],
    ['it cannot be done', { estado: 422, tipo: FALLOS.rechazado }, 'rechazo'],
    ['the store\'s file is damaged', { estado: 503, tipo: FALLOS.danado }, 'rechazo'],
    ['no answer at all', { estado: 0 }, 'conexion'],
    // Made by something on the way, or a kind this page does not know: nothing is known of the call.
    ['a status without a kind', { estado: 403 }, 'conexion'],
    ['a status a full disk once had, without a kind', { estado: 422 }, 'conexion'],
    ['a kind this page does not know', { estado: 418, tipo: 'no_paper' }, 'conexion'],
    ['an error thrown on the way', {}, 'conexion'],
  ])('%s', (_, campos, motivo) => {
    expect(motivoDe(fallo(campos))).toBe(motivo);
  });

  test('a kind is only ever one of the host\'s', () => {
    expect(tipoDeFallo(fallo({ tipo: FALLOS.sinEspacio }))).toBe('no_space');
    expect(tipoDeFallo(fallo({ tipo: 'toString' }))).toBeNull();
    expect(tipoDeFallo(null)).toBeNull();
  });
});
