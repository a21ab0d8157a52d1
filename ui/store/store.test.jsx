import { describe, test, expect, afterEach, vi } from 'vitest';
import { render, act, cleanup, waitFor } from '@testing-library/react';
import { store, setEngine, getEngine, localEngine, setBackupHooks, STORAGE_FULL_EVENT, motorNoDisponible } from './store.js';
import { guardarDefectos, usePersist, useAnteriores } from './colecciones.js';
import { REINTENTO_MS, TRAMO } from '../host/motorHost.js';
import { iniciarStore, cargarResto, motorDelHost, parcialesDe } from '../shell/arranque.js';
import { instalarAvisoLleno, AVISO } from './avisos.js';
import * as mapa from './mapa.js';
import { K } from './keys.js';
import { cancelarBackup } from '../backup/copias.js';
import { puenteFalso } from '../test-support/puenteFalso.js';
import { conHost, ventanaFalsa } from '../test-support/tienda.js';
import { FALLOS, SIN_SESION_EVENT } from '../host/cliente.js';
import { alFrente, diferencias, reemplazo } from '../model/listas.js';

/**
 * Waits until `cond()` holds, one microtask at a time, so that nothing queued behind it (a fake
 * host's answer) moves on meanwhile.
 */
async function enCuanto(cond, max = 1000) {
  for (let i = 0; !cond(); i++) {
    if (i >= max) throw new Error('what the test waits for never happened');
    await Promise.resolve();
  }
}

afterEach(() => {
  cleanup();
  cancelarBackup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('what changed in a list, by identity', () => {
  const a = { id: 1 }; const b = { id: 2 }; const c = { id: 3 }; const d = { id: 4 }; const x = { id: 9 };
  test.each([
    ['nothing', [a, b, c], [a, b, c], []],
    ['a sale at the front', [a, b, c], [x, a, b, c], [{ op: 'splice', at: 0, remove: 0, rows: [x] }]],
    ['a record replaced', [a, b, c], [a, x, c], [{ op: 'put', at: [1], rows: [x] }]],
    ['two far apart replaced', [a, b, c, d], [x, b, c, x], [{ op: 'put', at: [0, 3], rows: [x, x] }]],
    ['one removed', [a, b, c], [a, c], [{ op: 'splice', at: 1, remove: 1, rows: [] }]],
    ['appended', [a], [a, b], [{ op: 'splice', at: 1, remove: 0, rows: [b] }]],
    ['from empty', [], [a, b], [{ op: 'splice', at: 0, remove: 0, rows: [a, b] }]],
    ['emptied', [a, b], [], [{ op: 'splice', at: 0, remove: 2, rows: [] }]],
  ])('%s', (_, viejo, nuevo, ops) => {
    expect(diferencias(viejo, nuevo)).toEqual(ops);
  });
});

describe('the host engine', () => {
  test('changes of one task go in one request, one request at a time, and the host ends with the map', async () => {
    const { p } = await conHost({ raruzu_a: '1', raruzu_c: '"c"' });
    expect(store.get('raruzu_a', 0)).toBe(1);
    store.set('raruzu_a', 2);
    store.set('raruzu_b', 'x');
    store.del('raruzu_c');
    // Synchronous for the rules: the map already holds every change.
    expect(store.get('raruzu_b')).toBe('x');
    expect(store.getText('raruzu_c')).toBeNull();
    await enCuanto(() => p.de('store_write').length === 1);
    expect(p.textos.raruzu_a).toBe('1');
    store.set('raruzu_b', 'y'); // while the first request is out: goes in the next one
    await store.flush();
    expect(p.de('store_write').map((w) => w.ops.map((o) => [o.op, o.key, o.text]))).toEqual([
      [['set', 'raruzu_a', '2'], ['set', 'raruzu_b', '"x"'], ['del', 'raruzu_c', undefined]],
      [['set', 'raruzu_b', '"y"']],
    ]);
    expect(p.maxEnVuelo).toBe(1);
    expect(p.textos).toEqual({ raruzu_a: '2', raruzu_b: '"y"' });
  });

  test('a list sends only the records that changed, against the version it was read at', async () => {
    const ventas = Array.from({ length: 500 }, (_, i) => ({ id: 500 - i, ts: 500 - i }));
    const { p } = await conHost({ [K.ventas]: JSON.stringify(ventas), [K.productos]: '[{"id":1,"s":3},{"id":2,"s":1}]' });
    const leidas = store.get(K.ventas);
    const venta = { id: 501, ts: 501 };
    store.juntos({ [K.ventas]: [venta, ...leidas], [K.productos]: store.get(K.productos).map((x) => (x.id === 2 ? { ...x, s: 0 } : x)) });
    await store.flush();
    const [w] = p.de('store_write');
    expect(w.ops).toEqual([
      { op: 'splice', key: K.ventas, base: expect.any(Number), at: 0, remove: 0, rows: ['{"id":501,"ts":501}'], hints: [501] },
      { op: 'put', key: K.productos, base: expect.any(Number), at: [1], rows: ['{"id":2,"s":0}'], hints: [null] },
    ]);
    expect(JSON.parse(p.textos[K.ventas])).toHaveLength(501);
    // Writing back what was read sends nothing.
    store.set(K.ventas, store.get(K.ventas));
    await store.flush();
    expect(p.de('store_write')).toHaveLength(1);
  });

  test('a change measured against a version the host no longer has is sent whole', async () => {
    const { p } = await conHost({ [K.gastos]: '[{"id":1}]' });
    // Another writer changed the list behind this page's back.
    await p.invoke('store_write', { ops: [{ op: 'set', key: K.gastos, text: '[{"id":1},{"id":2}]' }] });
    store.set(K.gastos, [{ id: 0 }, ...store.get(K.gastos)]);
    await store.flush();
    await vi.waitFor(async () => { await store.flush(); expect(p.textos[K.gastos]).toBe('[{"id":0},{"id":1}]'); });
    const ops = p.de('store_write').slice(1).map((w) => w.ops[0].op);
    expect(ops).toEqual(['splice', 'rows']);
  });

  test('after the first screen, with nothing to do, the engine is idle and flush returns', async () => {
    const { p } = await conHost({ raruzu_a: '1' });
    cargarResto();
    await vi.waitFor(() => expect(store.historiaCompleta()).toBe(true));
    // A busy-looking engine with nothing to do once made flush spin forever and froze the page.
    const r = await Promise.race([store.flush().then(() => 'vacio'), new Promise((ok) => setTimeout(() => ok('colgado'), 500))]);
    expect(r).toBe('vacio');
    store.set('raruzu_a', 2);
    await store.flush();
    expect(p.textos.raruzu_a).toBe('2');
  });

  test('flush waits for writes queued while it waits; despachar sends everything at once', async () => {
    const { p } = await conHost();
    store.set('raruzu_a', 1);
    const esperando = store.flush();
    store.set('raruzu_b', 2);
    await esperando;
    expect(p.textos.raruzu_b).toBe('2');
    store.set('raruzu_c', 3);
    store.despachar();
    expect(p.de('store_write').at(-1).ops.map((o) => o.key)).toEqual(['raruzu_c']);
  });
});

describe('a list changed by what changed', () => {
  const ventas = Array.from({ length: 500 }, (_, i) => ({ id: 500 - i, ts: 500 - i }));
  const textos = { [K.ventas]: JSON.stringify(ventas), [K.productos]: '[{"id":1,"s":3},{"id":2,"s":1}]' };

  test('is sent as exactly that change, against the version it was read at, with the sale', async () => {
    const { p } = await conHost(textos);
    const vs = store.get(K.ventas);
    const ps = store.get(K.productos);
    // Record 0 "replaced" by itself: measured against the whole list it would not be sent at all.
    const r = store.juntos([
      { key: K.productos, antes: ps, cambio: reemplazo([0, 1], [ps[0], { ...ps[1], s: 0 }]) },
      { key: K.ventas, antes: vs, cambio: alFrente([{ id: 501, ts: 501 }]) },
    ]);
    expect(store.get(K.ventas)).toHaveLength(501);
    expect(store.get(K.ventas)[1]).toBe(vs[0]);
    expect(await r).toEqual({ ok: true });
    expect(p.de('store_write').map((w) => w.ops)).toEqual([[
      { op: 'put', key: K.productos, base: expect.any(Number), at: [0, 1], rows: ['{"id":1,"s":3}', '{"id":2,"s":0}'], hints: [null, null] },
      { op: 'splice', key: K.ventas, base: expect.any(Number), at: 0, remove: 0, rows: ['{"id":501,"ts":501}'], hints: [501] },
    ]]);
    expect(p.textos[K.productos]).toBe('[{"id":1,"s":3},{"id":2,"s":0}]');
    expect(JSON.parse(p.textos[K.ventas])).toEqual(store.get(K.ventas));
  });

  test.each([
    ['a second change before the first was sent', false],
    ['a change made after the host refused the first', true],
  ])('%s is measured against what the host holds, and the host ends with the map', async (_, rechazarPrimero) => {
    let rechazos = rechazarPrimero ? 1 : 0;
    const { p } = await conHost(textos, { rechaza: (c) => c === 'store_write' && rechazos-- > 0 });
    const vender = (id) => {
      const vs = store.get(K.ventas);
      return store.cambiar(K.ventas, vs, alFrente([{ id, ts: id }]));
    };
    const primera = vender(501);
    if (rechazarPrimero) expect(await primera).toMatchObject({ ok: false, motivo: 'rechazo' });
    vender(502);
    await store.flush();
    const escrituras = p.de('store_write').map((w) => w.ops.map((o) => [o.op, o.at, o.remove, o.rows]));
    expect(escrituras.at(-1)).toEqual([['splice', 0, 0, ['{"id":502,"ts":502}', '{"id":501,"ts":501}']]]);
    expect(JSON.parse(p.textos[K.ventas])).toEqual(store.get(K.ventas));
    expect(store.get(K.ventas).slice(0, 3).map((v) => v.id)).toEqual([502, 501, 500]);
  });

  test('a change to a list that is not stored yet stores the list it was measured against', async () => {
    const { p } = await conHost();
    const r = store.cambiar(K.gastos, [{ id: 1 }], alFrente([{ id: 2 }]));
    expect(await r).toEqual({ ok: true });
    expect(p.textos[K.gastos]).toBe('[{"id":2},{"id":1}]');
  });
});

describe('a write the storage refuses', () => {
  const hostQue = (tipo) => async () => { await conHost({}, { rechaza: (c) => c === 'store_write' && tipo }); };
  test.each([
    ['localStorage full', async () => {
      vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new DOMException('full', 'QuotaExceededError'); });
    }, AVISO.llenoSinCopia],
    ['the host saying the disk is full', hostQue(FALLOS.sinEspacio), AVISO.llenoSinCopia],
    // Refused for another reason (a folder that cannot be written, say): never called full.
    ['the host unable to store it for another reason', hostQue(FALLOS.rechazado), AVISO.rechazoSinCopia],
  ])('%s: immediate snapshot with the text, the event, and one warning that says only what is true', async (_, preparar, aviso) => {
    await preparar();
    const doBackup = vi.fn(() => Promise.resolve(false));
    setBackupHooks({ doBackup, scheduleBackup: vi.fn() });
    const alerta = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const quitar = instalarAvisoLleno(window);
    const eventos = vi.fn();
    window.addEventListener(STORAGE_FULL_EVENT, eventos);
    try {
      expect(() => store.set(K.ventas, [{ id: 1 }])).not.toThrow();
      expect(() => store.set(K.gastos, [])).not.toThrow();
      await store.flush();
      await vi.waitFor(() => expect(alerta).toHaveBeenCalled());
      expect(doBackup.mock.calls.map((c) => c[0]).sort()).toEqual([K.gastos, K.ventas]);
      expect(eventos).toHaveBeenCalledTimes(2);
      // No copy could hold them: the warning does not say one does.
      expect(alerta.mock.calls).toEqual([[aviso]]);
    } finally {
      quitar();
      window.removeEventListener(STORAGE_FULL_EVENT, eventos);
    }
  });

  test.each([
    [undefined, AVISO.llenoConCopia],
    ['sin_espacio', AVISO.llenoConCopia],
    ['rechazo', AVISO.rechazoConCopia],
  ])('the warning (the storage said %s) says the changes are in a copy only when the copy was written', async (motivo, aviso) => {
    const alerta = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const quitar = instalarAvisoLleno(window);
    window.dispatchEvent(new CustomEvent(STORAGE_FULL_EVENT, { detail: { copia: Promise.resolve(true), motivo } }));
    await vi.waitFor(() => expect(alerta).toHaveBeenCalled());
    expect(alerta.mock.calls).toEqual([[aviso]]);
    quitar();
  });

  test('a write refused for the owner\'s right, or by a host that no longer knows the page, says nothing of the storage', async () => {
    let tipo = FALLOS.sinDerecho;
    const { p } = await conHost({}, { rechaza: (c) => c === 'store_write' && tipo });
    const eventos = vi.fn();
    const sinSesion = vi.fn();
    window.addEventListener(STORAGE_FULL_EVENT, eventos);
    window.addEventListener(SIN_SESION_EVENT, sinSesion);
    try {
      // Without the right it is kept, and waits: it goes once the owner's session is back.
      expect(await store.set(K.gastos, [{ id: 1 }])).toMatchObject({ ok: false, motivo: 'sin_derecho' });
      tipo = false;
      await store.set(K.theme, 'dark');
      expect(p.textos).toMatchObject({ [K.theme]: '"dark"' });
      expect(p.textos[K.gastos]).toBeUndefined();
      getEngine().reanudar();
      await store.flush();
      expect(p.textos).toMatchObject({ [K.gastos]: '[{"id":1}]', [K.theme]: '"dark"' });
      // The program restarted: nothing more is sent, and the page is told so, never that the disk is full.
      tipo = FALLOS.sinSesion;
      expect(await store.set(K.theme, 'light')).toMatchObject({ ok: false, motivo: 'sin_sesion' });
      const enviadas = p.de('store_write').length;
      tipo = false;
      store.set(K.theme, 'dark');
      await store.flush();
      expect(p.de('store_write')).toHaveLength(enviadas);
      expect(await store.porComando('sale_record', { venta: '{"id":1}', stock: [], at: [] }, () => ({})))
        .toMatchObject({ ok: false, motivo: 'sin_sesion' });
      expect(eventos).not.toHaveBeenCalled();
      expect(sinSesion).toHaveBeenCalled();
    } finally {
      window.removeEventListener(STORAGE_FULL_EVENT, eventos);
      window.removeEventListener(SIN_SESION_EVENT, sinSesion);
    }
  });

  test('refused keys are tried again every few seconds, with every new write, until stored', async () => {
    let lleno = true;
    const { p } = await conHost({}, { rechaza: (c) => c === 'store_write' && lleno });
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    store.juntos({ [K.ventas]: [{ id: 1 }], [K.productos]: [{ id: 2 }] });
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(REINTENTO_MS * 2);
    const intentos = p.de('store_write').length;
    expect(intentos).toBeGreaterThanOrEqual(3);
    // The sale and its stock change are always tried together.
    for (const w of p.de('store_write')) expect(w.ops.map((o) => o.key).sort()).toEqual([K.productos, K.ventas]);
    lleno = false;
    await vi.advanceTimersByTimeAsync(REINTENTO_MS);
    expect(p.textos).toEqual({ [K.ventas]: '[{"id":1}]', [K.productos]: '[{"id":2}]' });
  });
});

describe("a page without the owner's session", () => {
  test("the owner's books are there but unread: nothing is written over them, a default least of all", async () => {
    const { p } = await conHost({ [K.gastos]: '[{"id":1,"monto":5}]', [K.theme]: '"dark"' }, { duenoDentro: false });
    expect(store.has(K.gastos)).toBe(true);
    expect(store.get(K.gastos, 'nada')).toBe('nada');
    expect(store.keys()).toEqual([K.theme]);
    guardarDefectos();
    expect(await store.set(K.gastos, [])).toEqual({ ok: false, motivo: 'sin_derecho' });
    store.del(K.gastos);
    expect(store.setText(K.gastos, '[]')).toBe(false);
    await store.flush();
    expect(p.de('store_write').flatMap((w) => w.ops).filter((o) => o.key === K.gastos)).toEqual([]);
    expect(p.textos[K.gastos]).toBe('[{"id":1,"monto":5}]');
  });

  test("a write the host keeps for the owner waits in the page, never as a full disk, and goes once the session opens", async () => {
    const { p } = await conHost({ [K.bcv]: '36.5' }, { duenoDentro: false });
    const lleno = vi.fn();
    window.addEventListener(STORAGE_FULL_EVENT, lleno);
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      expect(await store.set(K.bcv, 40)).toMatchObject({ ok: false, motivo: 'sin_derecho' });
      await vi.advanceTimersByTimeAsync(REINTENTO_MS * 3);
      // Not tried again meanwhile: the host would say the same.
      expect(p.de('store_write')).toHaveLength(1);
      expect(lleno).not.toHaveBeenCalled();
      expect(getEngine().noEnHost()).toEqual([K.bcv]);
      expect(store.get(K.bcv)).toBe(40);
      await p.invoke('pin_check', { pin: '1234' });
      getEngine().reanudar();
      await vi.advanceTimersByTimeAsync(0);
      await store.flush();
      expect(p.textos[K.bcv]).toBe('40');
      expect(getEngine().hostAlDia()).toBe(true);
    } finally {
      window.removeEventListener(STORAGE_FULL_EVENT, lleno);
    }
  });
});

describe('start-up', () => {
  test('with the bridge: the long lists from this month on, and nothing older, at start or after it', async () => {
    const now = new Date(2026, 11, 15, 12).getTime();
    const mes = new Date(2026, 11, 1).getTime();
    // Newest first: three sales this month, then older ones.
    const ventas = [
      ...[3, 2, 1].map((d) => ({ id: d, ts: mes + d * 86400000 })),
      ...Array.from({ length: TRAMO + 10 }, (_, i) => ({ id: -(i + 1), ts: mes - (i + 1) * 3600000 })),
    ];
    const gastos = [{ id: 9, ts: mes + 1 }, { id: 8, ts: mes - 1 }];
    const pistas = { [K.ventas]: ventas.map((v) => v.ts), [K.gastos]: gastos.map((g) => g.ts) };
    const { p, r } = await conHost({ [K.ventas]: JSON.stringify(ventas), [K.gastos]: JSON.stringify(gastos), [K.theme]: '"light"' },
      { now, pistas });
    expect(r).toEqual({ estado: 'ok' });
    expect(p.de('store_load')[0].parciales).toEqual({ [K.ventas]: mes, [K.gastos]: mes, [K.devoluciones]: mes, [K.cierres]: mes });
    expect(store.get(K.theme)).toBe('light');
    expect(store.get(K.ventas).map((v) => v.id)).toEqual([3, 2, 1]);
    expect(store.get(K.gastos).map((g) => g.id)).toEqual([9]);
    expect(store.listaCompleta(K.ventas)).toBe(false);
    expect(store.completaDesde(K.ventas)).toBe(mes);
    // A sale made now lands at the front of the whole list; nothing older comes in afterwards.
    store.set(K.ventas, [{ id: 4, ts: now }, ...store.get(K.ventas)]);
    cargarResto();
    await store.flush();
    await new Promise((ok) => setTimeout(ok, 0));
    await store.flush();
    expect(store.get(K.ventas).map((v) => v.id)).toEqual([4, 3, 2, 1]);
    expect(JSON.parse(p.textos[K.ventas]).map((v) => v.id)).toEqual([4, ...ventas.map((v) => v.id)]);
    expect(p.llamadas.filter((l) => ['store_rows', 'store_period'].includes(l.command))).toEqual([]);
  });

  test('a month without records still brings the newest one', async () => {
    const now = new Date(2026, 11, 15, 12).getTime();
    const ventas = [{ id: 2, ts: now - 40 * 86400000 }, { id: 1, ts: now - 50 * 86400000 }];
    await conHost({ [K.ventas]: JSON.stringify(ventas) }, { now, pistas: { [K.ventas]: ventas.map((v) => v.ts) } });
    expect(store.get(K.ventas).map((v) => v.id)).toEqual([2]);
  });

  test('a list stored without moments gets those of the records the page holds after the first screen, so the next start is lean', async () => {
    const now = new Date(2026, 11, 15, 12).getTime();
    // Stored by an older version: no moments; the host sends every record without one.
    const ventas = [{ id: 2, ts: now }, { id: 1, ts: 10 }];
    const { p } = await conHost({ [K.ventas]: JSON.stringify(ventas), [K.productos]: '[{"id":1}]' }, { now });
    expect(store.get(K.ventas)).toHaveLength(2);
    cargarResto();
    await vi.waitFor(async () => { await store.flush(); expect(p.de('store_write')).toHaveLength(1); });
    // Products carry no moment: nothing to tell of them.
    expect(p.de('store_write')[0].ops).toEqual([{ op: 'hints', key: K.ventas, base: expect.any(Number), hints: [now, 10] }]);
    const siguiente = await p.invoke('store_load', { parciales: parcialesDe(now) });
    expect(siguiente.claves.find((c) => c.k === K.ventas)).toMatchObject({ f: [ventas[0]], r: 1, h: 0 });
  });

  test('an import carries the moments of its lists: the first start after it is lean', async () => {
    const now = new Date(2026, 11, 15, 12).getTime();
    const ventas = [{ id: 3 }, { id: 2, ts: now }, { id: 1, ts: 1 }];
    const { p } = await conHost({}, { now });
    await store.importar({ [K.ventas]: JSON.stringify(ventas), [K.gastos]: '{roto', [K.theme]: '"dark"' });
    expect(p.de('store_import')[0].pistas).toEqual({ [K.ventas]: [null, now, 1] });
    const cargado = await p.invoke('store_load', { parciales: { [K.ventas]: now - 1000 } });
    // The old sale stays on the host; the one without a moment counts as recent.
    expect(cargado.claves.find((c) => c.k === K.ventas)).toMatchObject({ f: ventas.slice(0, 2), r: 1, h: 1 });
    expect(cargado.claves.find((c) => c.k === K.gastos)).toMatchObject({ t: '{roto' });
  });

  test.each([
    ['an unreadable text', { [K.perfil]: '{roto' }, [K.perfil]],
    ['records of the wrong kind', { [K.productos]: '[1,2]', [K.theme]: '"dark"' }, [K.productos]],
  ])('damaged data (%s) does not start the program', async (_, textos, claves) => {
    const { r } = await conHost(textos);
    expect(r).toEqual({ estado: 'danado', claves });
  });

  test('another page holding the store: nothing is loaded', async () => {
    const { r } = await conHost({ [K.theme]: '"dark"' }, { rechaza: (c) => (c === 'store_load' ? FALLOS.otraPagina : false) });
    expect(r).toEqual({ estado: 'otra_pagina' });
  });

  test('without the bridge: localStorage', async () => {
    await iniciarStore(ventanaFalsa(null));
    expect(getEngine()).toBe(localEngine);
    store.set(K.theme, 'light');
    expect(localStorage.getItem(K.theme)).toBe('"light"');
  });

  test('a store that cannot be loaded is never overwritten: writes take the storage-full path', async () => {
    const { p } = await conHost({ [K.ventas]: '[{"id":7}]' }, { rechaza: (c) => c === 'store_load' });
    expect(getEngine()).toBe(motorNoDisponible);
    const eventos = vi.fn();
    window.addEventListener(STORAGE_FULL_EVENT, eventos);
    store.set(K.ventas, []);
    window.removeEventListener(STORAGE_FULL_EVENT, eventos);
    await store.flush();
    expect(eventos).toHaveBeenCalledTimes(1);
    expect(p.de('store_write')).toHaveLength(0);
    expect(p.textos[K.ventas]).toBe('[{"id":7}]');
  });

  test('before the window closes: pending writes reach the host, then one last snapshot holds them', async () => {
    const { p, win } = await conHost();
    store.set(K.ventas, [{ id: 1 }]);
    store.set(K.gastos, [{ id: 2 }]);
    await win.__velkCerrar();
    expect(p.textos[K.gastos]).toBe('[{"id":2}]');
    const orden = p.llamadas.map((l) => l.command);
    expect(orden.lastIndexOf('store_write')).toBeLessThan(orden.indexOf('backup_snapshot'));
    expect(JSON.parse(p.carpeta.values().next().value).data[K.gastos]).toBe('[{"id":2}]');
  });

  test('closing the tab frees the store for another page; pending writes go first', async () => {
    const { p, win } = await conHost();
    store.set(K.ventas, [1]);
    win.dispatchEvent(new Event('beforeunload'));
    win.dispatchEvent(new Event('pagehide'));
    const orden = p.llamadas.map((l) => l.command);
    expect(orden.indexOf('store_write')).toBeLessThan(orden.indexOf('page_release'));
  });
});

describe('usePersist follows the store', () => {
  test('a holder writes an absent default once, and sees changes made by others', async () => {
    await conHost({ [K.ventas]: '[{"id":1}]' });
    const vistos = [];
    function Uno() { const [v] = usePersist(K.ventas); vistos.push(v.length); return null; }
    render(<Uno />);
    act(() => { store.set(K.ventas, [{ id: 2 }, ...store.get(K.ventas)]); });
    await waitFor(() => expect(vistos.at(-1)).toBe(2));
  });

  test('the setter writes through the store at once', async () => {
    const { p } = await conHost();
    let poner;
    function Uno() { const [, set] = usePersist(K.gastos); poner = set; return null; }
    render(<Uno />);
    await act(async () => { poner((g) => [{ id: 5 }, ...g]); });
    expect(store.get(K.gastos)).toEqual([{ id: 5 }]);
    await store.flush();
    expect(p.textos[K.gastos]).toBe('[{"id":5}]');
  });
});

describe('the conflict while part of a list is only on the host', () => {
  test('reloads the page rather than send a part as the whole', async () => {
    const now = new Date(2026, 11, 15).getTime();
    const ventas = [{ id: 2, ts: now }, { id: 1, ts: 1 }];
    const p = puenteFalso({ store: { [K.ventas]: JSON.stringify(ventas) }, pistas: { [K.ventas]: [now, 1] }, duenoDentro: true });
    const win = ventanaFalsa(p);
    const cargado = await p.invoke('store_load', { parciales: { [K.ventas]: now - 1000 } });
    mapa.vaciar();
    for (const c of cargado.claves) mapa.ponerValor(c.k, c.f);
    setEngine(motorDelHost(p.invoke, cargado, win));
    await p.invoke('store_write', { ops: [{ op: 'set', key: K.ventas, text: '[{"id":3}]' }] });
    store.set(K.ventas, [{ id: 9 }, ...store.get(K.ventas)]);
    await vi.waitFor(() => expect(win.location.reload).toHaveBeenCalled());
    expect(p.de('store_write').some((w) => w.ops.some((o) => o.op === 'rows'))).toBe(false);
    expect(p.textos[K.ventas]).toBe('[{"id":3}]');
  });
});
