// Stored records of the wrong kind, and values that cannot be encoded: neither may stop the
// program nor wipe what is stored.
import { describe, test, expect, beforeEach, afterEach } from 'vitest';
import { render, cleanup } from '@testing-library/react';
import { store, setEngine, crearMotorHost, setBackupHooks, localEngine, usePersist, STORAGE_FULL_EVENT } from './store.js';
import { K, defaultOf } from './keys.js';
import { setHost } from './host.js';
import { restaurarCopia, doBackup, scheduleBackup, cancelarBackup } from './copias.js';
import { puenteFalso } from './puenteFalso.js';

const asentar = async () => { for (let i = 0; i < 30; i++) await Promise.resolve(); };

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

describe('a stored record of the wrong kind reads as its default', () => {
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
    expect(store.get(key, defaultOf(key))).toEqual(defaultOf(key));
  });

  test('a holder writes its default over it when it appears', () => {
    window.localStorage.setItem(K.ventas, '[null]');
    function Holder() { usePersist(K.ventas); return null; }
    render(<Holder />);
    expect(window.localStorage.getItem(K.ventas)).toBe('[]');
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
  test('skips members of the wrong kind and restores the rest', async () => {
    const copia = JSON.stringify({ app: 'raruzu', ver: 1, ts: 1, data: {
      [K.productos]: '5', [K.ventas]: '[{"id":9}]', [K.gastos]: '{"no":"lista"}', [K.theme]: '"light"',
    } });
    const p = puenteFalso({ store: { [K.productos]: '[]', [K.gastos]: '[]' }, archivos: { 'velk-tienda-20250101-120000.json': copia } });
    setEngine(crearMotorHost(p.invoke, Object.fromEntries(p.mapa)));
    setHost(p);
    setBackupHooks({ doBackup, scheduleBackup });
    const ok = await restaurarCopia('velk-tienda-20250101-120000.json', { alTerminar: async () => {} });
    await store.flush();
    await asentar();
    expect(ok).toBe(true);
    expect(p.mapa.get(K.productos)).toBe('[]');
    expect(p.mapa.get(K.gastos)).toBe('[]');
    expect(p.mapa.get(K.ventas)).toBe('[{"id":9}]');
    expect(p.mapa.get(K.theme)).toBe('"light"');
  });
});
