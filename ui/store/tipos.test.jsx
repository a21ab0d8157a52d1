// Stored records of the wrong kind, and values that cannot be encoded: neither may stop the
// program nor wipe what is stored.
import { describe, test, expect, beforeEach, afterEach } from 'vitest';
import { render, cleanup } from '@testing-library/react';
import { store, setEngine, setBackupHooks, localEngine, STORAGE_FULL_EVENT } from './store.js';
import { usePersist } from './colecciones.js';
import { motorDelHost, clavesDanadas } from '../shell/arranque.js';
import * as mapa from './mapa.js';
import { K, defaultOf } from './keys.js';
import { setHost } from '../host/cliente.js';
import { restaurarCopia, doBackup, scheduleBackup, cancelarBackup } from '../backup/copias.js';
import { ERRORES } from '../backup/respaldo.js';
import { puenteFalso } from '../test-support/puenteFalso.js';


beforeEach(() => {
  window.localStorage.clear();
  setHost(null);
  setBackupHooks(null);
  setEngine(localEngine);
});

afterEach(() => {
  cleanup();
  cancelarBackup();
});

describe('a stored record of the wrong kind is damaged data', () => {
  test.each([
    ['products as a number', K.productos, '5'],
    ['sales as a text', K.ventas, '"hola"'],
    ['sales holding null', K.ventas, '[null]'],
    ['expenses as null', K.gastos, 'null'],
    ['tax settings as a list', K.taxcfg, '[1,2]'],
    ['the rate as a text', K.bcv, '"92.47"'],
    ['the theme as a number', K.theme, '7'],
  ])('%s', (_, key, text) => {
    window.localStorage.setItem(key, text);
    // The program does not start on it, and a reader still gets something it can use.
    expect(clavesDanadas()).toEqual([key]);
    expect(store.get(key, defaultOf(key))).toEqual(defaultOf(key));
  });

  test('a holder never writes its default over a damaged text', () => {
    window.localStorage.setItem(K.ventas, '[null]');
    window.localStorage.setItem(K.gastos, '[{"monto":5},{"mon');
    function Holder() { usePersist(K.ventas); usePersist(K.gastos); usePersist(K.theme); return null; }
    render(<Holder />);
    expect(window.localStorage.getItem(K.ventas)).toBe('[null]');
    expect(window.localStorage.getItem(K.gastos)).toBe('[{"monto":5},{"mon');
    // An absent key gets its default, as always.
    expect(window.localStorage.getItem(K.theme)).toBe('"dark"');
  });

  test('records of the right kind and keys outside the catalogue read as stored', () => {
    window.localStorage.setItem(K.ventas, '[{"id":1}]');
    window.localStorage.setItem('raruzu_otra', '"x"');
    expect(store.get(K.ventas, [])).toEqual([{ id: 1 }]);
    expect(store.get('raruzu_otra', null)).toBe('x');
  });
});

describe('a value that cannot be encoded', () => {
  test('keeps the stored text and takes the failed-write path', () => {
    window.localStorage.setItem(K.perfil, '{"nombre":"Luna"}');
    let eventos = 0;
    const oir = () => { eventos++; };
    window.addEventListener(STORAGE_FULL_EVENT, oir);
    const ciclo = {};
    ciclo.yo = ciclo;
    store.set(K.perfil, ciclo);
    store.set(K.ventas, undefined);
    window.removeEventListener(STORAGE_FULL_EVENT, oir);
    expect(window.localStorage.getItem(K.perfil)).toBe('{"nombre":"Luna"}');
    expect(window.localStorage.getItem(K.ventas)).toBeNull();
    expect(eventos).toBe(2);
  });
});

describe('restoring an automatic copy', () => {
  test('refuses a copy with any member of the wrong kind, names it, and changes nothing', async () => {
    const copia = JSON.stringify({ app: 'raruzu', ver: 1, ts: 1, data: {
      [K.productos]: '5', [K.ventas]: '[{"id":9}]', [K.gastos]: '{"no":"lista"}', [K.theme]: '"light"',
    } });
    const p = puenteFalso({ store: { [K.productos]: '[]', [K.gastos]: '[]' }, archivos: { 'velk-tienda-20250101-120000.json': copia } });
    const cargado = await p.invoke('store_load', {});
    mapa.vaciar();
    for (const c of cargado.claves) mapa.ponerValor(c.k, c.f);
    setEngine(motorDelHost(p.invoke, cargado));
    setHost(p);
    setBackupHooks({ doBackup, scheduleBackup });
    const antes = p.textos;
    const alTerminar = async () => { throw new Error('no debe recargar'); };
    const error = await restaurarCopia('velk-tienda-20250101-120000.json', { alTerminar });
    // Whatever the refusal might have queued reaches the host before the host is read.
    await store.flush();
    expect(error).toBe(ERRORES.copiaDanada(K.productos));
    expect(p.textos).toEqual(antes);
    expect(p.de('store_import')).toEqual([]);
  });
});
