// The long lists held from this month on: the older records a screen reads from the host while it
// is open, let go when it closes, and the changes of such records sent as changes of them alone,
// at their place in the whole list, in order with every other write.
import { describe, test, expect, afterEach, vi } from 'vitest';
import { render, cleanup, act } from '@testing-library/react';
import { store, getEngine, STORAGE_FULL_EVENT, setBackupHooks } from './store.js';
import { useAnteriores } from './colecciones.js';
import { REINTENTO_MS, TRAMO } from '../host/motorHost.js';
import { K } from './keys.js';
import { cancelarBackup } from '../backup/copias.js';
import { FALLOS } from '../host/cliente.js';
import { devolverVenta, registrarGasto } from '../expenses/acciones.js';
import { cerrarDia } from '../admin/acciones.js';
import { guardarVenta } from '../sell/acciones.js';
import { diaCierre } from '../admin/cierre.js';
import { conHost } from '../test-support/tienda.js';
import { hasta } from '../test-support/esperar.js';

const DIA = 86400000;
const NOW = new Date(2026, 11, 15, 12).getTime();
const MES = new Date(2026, 11, 1).getTime();
const NOVIEMBRE = { clave: 'nov', desde: new Date(2026, 10, 1).getTime(), hasta: MES };
const DICIEMBRE = { clave: 'dic', desde: MES, hasta: new Date(2027, 0, 1).getTime() };

const linea = { productId: 1, talla: 'M', color: 'Negro', qty: 2, name: 'Franela (M · Negro)', price: 5, cost: 2 };
/** Newest first: two sales this month, then `viejas` more, `porDia` a day, back from the last day of November. */
function ventasDe(viejas = 60, porDia = 1) {
  return [
    { id: 2, ts: MES + 2 * DIA, total: 2, items: [] },
    { id: 1, ts: MES + DIA, total: 1, items: [] },
    ...Array.from({ length: viejas }, (_, i) => {
      const ts = MES - Math.floor(i / porDia + 1) * DIA + (porDia - 1 - (i % porDia)) * 1000;
      return { id: -(i + 1), ts, total: 10 + i, items: [linea] };
    }),
  ];
}
const PRODUCTOS = [{ id: 1, name: 'Franela', variants: [{ talla: 'M', color: 'Negro', stock: 3 }] }];

/** A store with these sales (and the catalogue), started on this month as the program starts. */
function tienda(ventas = ventasDe(), opciones = {}) {
  return conHost({ [K.ventas]: JSON.stringify(ventas), [K.productos]: JSON.stringify(PRODUCTOS), [K.devoluciones]: '[]',
    ...opciones.textos }, { now: NOW, ...opciones, pistas: { [K.ventas]: ventas.map((v) => v.ts), ...opciones.pistas } });
}
const ids = (xs) => xs.map((v) => v.id);
const hostVentas = (p) => JSON.parse(p.textos[K.ventas]);

/** A screen showing `pedidos` of the sales: what the hook answers, as it answers it. */
function pantalla(pedidos, opciones) {
  const visto = { actual: null };
  function Pantalla({ p: ps }) {
    visto.actual = useAnteriores(K.ventas, ps, opciones);
    return null;
  }
  const r = render(<Pantalla p={pedidos} />);
  return { visto, rerender: (ps) => r.rerender(<Pantalla p={ps} />), unmount: r.unmount };
}

/** A read of the store's older sales, to its end. */
async function leidas(pedido) {
  const l = store.leerAnteriores(K.ventas, pedido, () => {});
  await hasta(() => expect(l.listo).toBe(true));
  return l;
}

afterEach(() => {
  cleanup();
  cancelarBackup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('a screen over older records', () => {
  test('reads the period it shows when it opens, once, past what the page holds, and lets it go when it closes', async () => {
    const ventas = ventasDe();
    const { p } = await tienda(ventas);
    const { visto, rerender, unmount } = pantalla([NOVIEMBRE]);
    expect(visto.actual.listo).toBe(false);
    await hasta(() => expect(visto.actual.listo).toBe(true));
    const deNoviembre = ventas.slice(2, 32);
    expect(ids(visto.actual.lista)).toEqual([2, 1, ...ids(deNoviembre)]);
    expect(visto.actual.anteriores).toEqual(deNoviembre);
    expect(p.de('store_period')).toEqual([{ key: K.ventas, desde: NOVIEMBRE.desde, hasta: MES, from: 2, count: TRAMO }]);
    // Asked again, with the month the page holds beside it: nothing more is read.
    rerender([DICIEMBRE, NOVIEMBRE]);
    await act(async () => { await store.flush(); });
    expect(p.de('store_period')).toHaveLength(1);
    expect(ids(visto.actual.lista)).toEqual([2, 1, ...ids(deNoviembre)]);
    const vieja = visto.actual.anteriores[0];
    expect(store.tieneAnterior(K.ventas, vieja)).toBe(true);
    unmount();
    expect(store.tieneAnterior(K.ventas, vieja)).toBe(false);
    expect(ids(store.get(K.ventas))).toEqual([2, 1]);
  });

  test('a period the page holds whole needs no read: ready at once', async () => {
    const { p } = await tienda();
    const { visto } = pantalla([DICIEMBRE]);
    expect(visto.actual.listo).toBe(true);
    expect(ids(visto.actual.lista)).toEqual([2, 1]);
    await act(async () => { await store.flush(); });
    expect(p.de('store_period')).toEqual([]);
  });

  test('a search typed anew lets the last one go and reads the new one', async () => {
    const { p } = await tienda();
    const quince = (d) => ({ clave: `d${d}`, desde: MES - d * DIA, hasta: MES - (d - 1) * DIA });
    const { visto, rerender } = pantalla([quince(3)], { soltarOtros: true });
    await hasta(() => expect(ids(visto.actual.anteriores)).toEqual([-3]));
    const antes = visto.actual.anteriores[0];
    rerender([quince(5)]);
    await hasta(() => expect(ids(visto.actual.anteriores)).toEqual([-5]));
    expect(store.tieneAnterior(K.ventas, antes)).toBe(false);
    expect(p.de('store_period').map((a) => a.desde)).toEqual([MES - 3 * DIA, MES - 5 * DIA]);
  });

  test('a read the host refuses says so and shows nothing of it; asked again it is read again', async () => {
    let refusa = true;
    const { p } = await tienda(ventasDe(), { rechaza: (c) => c === 'store_period' && refusa && FALLOS.rechazado });
    const { visto } = pantalla([NOVIEMBRE]);
    await hasta(() => expect(visto.actual.fallo).toBe('rechazo'));
    expect(visto.actual.listo).toBe(false);
    expect(ids(visto.actual.lista)).toEqual([2, 1]);
    refusa = false;
    act(() => visto.actual.reintentar());
    await hasta(() => expect(visto.actual.listo).toBe(true));
    expect(visto.actual.anteriores).toHaveLength(30);
    expect(p.de('store_period')).toHaveLength(2);
  });
});

describe('reading older records', () => {
  test('a long period comes a part at a time; a sale between two parts moves nothing of it', async () => {
    // More than a part's worth in November.
    const ventas = ventasDe(TRAMO + 40, 200);
    const { p } = await tienda(ventas);
    const l = store.leerAnteriores(K.ventas, NOVIEMBRE, () => {});
    // One microtask at a time, so the next part is not asked for meanwhile.
    for (let i = 0; l.registros.length === 0; i++) {
      if (i > 1000) throw new Error('the first part never came');
      await Promise.resolve();
    }
    expect(l.registros).toHaveLength(TRAMO);
    expect(l.listo).toBe(false);
    // A sale at the front before the next part is read.
    store.set(K.ventas, [{ id: 3, ts: NOW }, ...store.get(K.ventas)]);
    await hasta(() => expect(l.listo).toBe(true));
    expect(p.de('store_period').map((a) => a.from)).toEqual([2, 3 + TRAMO]);
    const deNoviembre = ventas.slice(2).filter((v) => v.ts >= NOVIEMBRE.desde);
    expect(ids(l.registros)).toEqual(ids(deNoviembre));
    // The last one read is changed where it is in the whole list, past the new sale.
    const ultima = l.registros.at(-1);
    await store.cambiarAnterior(K.ventas, ultima, { ...ultima, devuelta: true });
    const enHost = hostVentas(p);
    expect(enHost[3 + deNoviembre.length - 1]).toEqual({ ...ultima, devuelta: true });
    expect(enHost.filter((v) => v.devuelta)).toHaveLength(1);
  });

  test('older records sifted by a rule come by position, a part at a time, until as many as asked are found', async () => {
    const ventas = ventasDe(TRAMO + 500, 200);
    const { p } = await tienda(ventas);
    const cumple = (v) => v.total % 1000 === 7;
    const pocas = await leidas({ cumple, max: 3 });
    expect(ids(pocas.registros)).toEqual(ids(ventas.slice(2).filter(cumple).slice(0, 3)));
    expect(p.de('store_rows')).toEqual([{ key: K.ventas, from: 2, count: TRAMO }]);
    const todas = await leidas({ cumple });
    expect(ids(todas.registros)).toEqual(ids(ventas.slice(2).filter(cumple)));
    expect(p.de('store_rows').slice(1).map((a) => a.from)).toEqual([2, 2 + TRAMO]);
  });

  test('where the page holds every record there is nothing older to read', async () => {
    const { p } = await conHost({ [K.ventas]: JSON.stringify(ventasDe(5)) });
    const l = store.leerAnteriores(K.ventas, NOVIEMBRE);
    expect(l.listo).toBe(true);
    expect(l.registros).toEqual([]);
    expect(p.de('store_period')).toEqual([]);
  });
});

describe('a change of an older record', () => {
  test('is sent as a change of that record alone, at its place in the whole list, and every open read shows it', async () => {
    const ventas = ventasDe();
    const { p } = await tienda(ventas);
    const a = await leidas(NOVIEMBRE);
    const b = await leidas({ clave: 'x', desde: ventas[5].ts, hasta: ventas[5].ts + 1 });
    const v = a.registros[3];
    expect(v).toEqual(ventas[5]);
    const antes = p.de('store_write').length;
    expect(await store.cambiarAnterior(K.ventas, v, { ...v, devuelta: true })).toEqual({ ok: true });
    expect(p.de('store_write').slice(antes).map((w) => w.ops)).toEqual([[{ op: 'put', key: K.ventas, base: expect.any(Number),
      at: [5], rows: [JSON.stringify({ ...v, devuelta: true })], hints: [v.ts] }]]);
    expect(hostVentas(p)).toEqual(ventas.map((x, i) => (i === 5 ? { ...x, devuelta: true } : x)));
    expect(a.registros[3]).toEqual({ ...v, devuelta: true });
    expect(b.registros).toEqual([{ ...v, devuelta: true }]);
    // The page's own list is as it was.
    expect(ids(store.get(K.ventas))).toEqual([2, 1]);
  });

  test('with a change of the front of the same list, in one request: each measured as the one before left it', async () => {
    const ventas = ventasDe();
    const { p } = await tienda(ventas);
    const l = await leidas(NOVIEMBRE);
    const v = l.registros[0];
    store.set(K.ventas, [{ id: 3, ts: NOW }, ...store.get(K.ventas)]);
    const r = store.cambiarAnterior(K.ventas, v, { ...v, nota: 'x' });
    expect(await r).toEqual({ ok: true });
    const [w] = p.de('store_write').slice(-1);
    expect(w.ops.map((o) => [o.op, o.at])).toEqual([['splice', 0], ['put', [3]]]);
    expect(hostVentas(p)).toEqual([{ id: 3, ts: NOW }, ...ventas.map((x) => (x === ventas[2] ? { ...x, nota: 'x' } : x))]);
  });

  test('a record no open read holds is refused, and nothing is sent', async () => {
    const ventas = ventasDe();
    const { p } = await tienda(ventas);
    const l = await leidas(NOVIEMBRE);
    const v = l.registros[0];
    l.soltar();
    expect(await store.cambiarAnterior(K.ventas, v, { ...v, devuelta: true })).toMatchObject({ ok: false, motivo: 'rechazo' });
    expect(devolverVenta(v, NOW)).toBe(false);
    await store.flush();
    expect(p.de('store_write')).toEqual([]);
    expect(hostVentas(p)).toEqual(ventas);
  });
});

describe('the return of an older sale', () => {
  test('marks the sale at its place, puts its units back and records the return, in one request', async () => {
    const ventas = ventasDe();
    const { p } = await tienda(ventas);
    const l = await leidas(NOVIEMBRE);
    const v = l.registros[1];
    expect(devolverVenta(v, NOW)).toBe(true);
    await store.flush();
    const [w] = p.de('store_write');
    expect(w.ops.map((o) => [o.op, o.key])).toEqual([['put', K.ventas], ['put', K.productos], ['splice', K.devoluciones]]);
    expect(hostVentas(p)[3]).toEqual({ ...v, devuelta: true, devueltaTs: NOW });
    expect(JSON.parse(p.textos[K.productos])[0].variants[0].stock).toBe(5);
    expect(JSON.parse(p.textos[K.devoluciones])).toEqual([{ id: NOW, ts: NOW, ventaId: v.id, total: v.total, items: v.items }]);
    // Shown returned; a second return of it changes nothing.
    expect(l.registros[1].devuelta).toBe(true);
    expect(devolverVenta(l.registros[1], NOW + 1)).toBe(false);
  });

  test('refused by a full disk: none of the three is stored, the copy does not say it holds them, and they go together once there is room', async () => {
    let lleno = true;
    const { p } = await tienda(ventasDe(), { rechaza: (c) => c === 'store_write' && lleno && FALLOS.sinEspacio });
    const doBackup = vi.fn(() => Promise.resolve(true));
    setBackupHooks({ doBackup, scheduleBackup: vi.fn() });
    const avisos = [];
    const oir = (e) => avisos.push(e.detail);
    window.addEventListener(STORAGE_FULL_EVENT, oir);
    try {
      const l = await leidas(NOVIEMBRE);
      const v = l.registros[0];
      vi.useFakeTimers({ toFake: ['setTimeout'] });
      expect(devolverVenta(v, NOW)).toBe(true);
      await vi.advanceTimersByTimeAsync(0);
      expect(p.de('store_write')).toHaveLength(1);
      expect(hostVentas(p)[2]).toEqual(v);
      expect(p.textos[K.devoluciones]).toBe('[]');
      // A copy of the page's part of the sales would stand for all of them: none goes with the copy.
      expect(doBackup.mock.calls.find((c) => c[0] === K.ventas)).toEqual([K.ventas, undefined]);
      expect(await avisos.find((d) => d.key === K.ventas).copia).toBe(false);
      lleno = false;
      await vi.advanceTimersByTimeAsync(REINTENTO_MS);
      await store.flush();
      expect(p.de('store_write')).toHaveLength(2);
      expect(p.de('store_write')[1].ops.map((o) => o.key)).toEqual([K.ventas, K.productos, K.devoluciones]);
      expect(hostVentas(p)[2]).toEqual({ ...v, devuelta: true, devueltaTs: NOW });
      expect(JSON.parse(p.textos[K.devoluciones])).toHaveLength(1);
    } finally {
      window.removeEventListener(STORAGE_FULL_EVENT, oir);
    }
  });
});

describe('a list held in part', () => {
  test('that keeps only its first records cuts the older ones on the host too', async () => {
    const cierres = Array.from({ length: 6 }, (_, i) => ({ id: 6 - i, ts: i < 2 ? MES + (2 - i) * DIA : MES - i * DIA }));
    const { p } = await conHost({ [K.cierres]: JSON.stringify(cierres) }, { now: NOW, pistas: { [K.cierres]: cierres.map((c) => c.ts) } });
    expect(ids(store.get(K.cierres))).toEqual([6, 5]);
    store.set(K.cierres, [{ id: 7, ts: NOW }, ...store.get(K.cierres)]);
    await store.recortar(K.cierres, 4);
    expect(ids(JSON.parse(p.textos[K.cierres]))).toEqual([7, 6, 5, 4]);
    expect(store.listaCompleta(K.cierres)).toBe(false);
    await store.recortar(K.cierres, 3);
    expect(ids(JSON.parse(p.textos[K.cierres]))).toEqual([7, 6, 5]);
    expect(store.listaCompleta(K.cierres)).toBe(true);
    // Cut within what the page holds: its own front first.
    await store.recortar(K.cierres, 1);
    expect(ids(store.get(K.cierres))).toEqual([7]);
    expect(ids(JSON.parse(p.textos[K.cierres]))).toEqual([7]);
  });

  test('is never sent whole: when the page no longer knows what the host holds of it, it reads the store again', async () => {
    const ventas = ventasDe();
    const { p, win } = await tienda(ventas);
    // The host stored a sale, and the page could not follow its answer.
    const venta = { id: 3, ts: NOW, items: [] };
    const r = await store.porComando('sale_record', { venta: JSON.stringify(venta), stock: [], at: [] },
      () => ({ [K.ventas]: () => { throw new Error('no'); } }));
    expect(r.ok).toBe(true);
    store.set(K.ventas, [{ id: 4, ts: NOW }, ...store.get(K.ventas)]);
    await store.flush();
    expect(win.location.reload).toHaveBeenCalledTimes(1);
    expect(p.de('store_write')).toEqual([]);
    expect(hostVentas(p)).toEqual([venta, ...ventas]);
    expect(getEngine().hostAlDia()).toBe(false);
  });
});

describe('every record once, whatever the owner does with the lists held in part', () => {
  // A store of every long list with older records: the page holds December's, the host the rest.
  const GASTOS = [{ id: MES + 3 * DIA, ts: MES + 3 * DIA, desc: 'Bolsas', monto: 4, method: 'efectivo' },
    ...Array.from({ length: 5 }, (_, i) => ({ id: MES - (i + 1) * 7 * DIA, ts: MES - (i + 1) * 7 * DIA, desc: `Alquiler ${i}`, monto: 100, method: 'fijo' }))];
  const DEVOLUCIONES = [{ id: MES - 40 * DIA, ts: MES - 40 * DIA, ventaId: -99, total: 3, items: [] }];
  // CIERRES_MAX of them: today's (earlier in the day), one more of this month, the rest older.
  const CIERRES = Array.from({ length: 90 }, (_, i) => {
    const ts = i === 0 ? NOW - 3600e3 : i === 1 ? MES + DIA : MES - (i - 1) * DIA;
    return { id: ts, ts, dia: diaCierre(ts), tVentas: i };
  });
  const lista = (p, k) => JSON.parse(p.textos[k]);
  const unaVez = (xs) => expect(new Set(xs.map((x) => x.id)).size).toBe(xs.length);

  async function tiendaLlena() {
    const ventas = ventasDe();
    const conPistas = (xs) => xs.map((x) => x.ts);
    const t = await tienda(ventas, {
      textos: { [K.gastos]: JSON.stringify(GASTOS), [K.devoluciones]: JSON.stringify(DEVOLUCIONES), [K.cierres]: JSON.stringify(CIERRES) },
      pistas: { [K.gastos]: conPistas(GASTOS), [K.devoluciones]: conPistas(DEVOLUCIONES), [K.cierres]: conPistas(CIERRES) },
    });
    // The page holds this month alone of every list (and a list's newest record).
    expect(store.get(K.ventas)).toHaveLength(2);
    expect(store.get(K.gastos)).toHaveLength(1);
    expect(store.get(K.cierres)).toHaveLength(2);
    expect(store.listaCompleta(K.cierres)).toBe(false);
    return { ...t, ventas };
  }

  test.each([
    ['an expense', async ({ p }) => {
      await registrarGasto({ desc: 'Hilo', monto: '2', method: 'efectivo' }, NOW);
      await store.flush();
      const g = lista(p, K.gastos);
      expect(g.slice(1)).toEqual(GASTOS);
      expect(g[0]).toMatchObject({ id: NOW, desc: 'Hilo', monto: 2 });
    }],
    ['the Z closing, which replaces today\'s', async ({ p }) => {
      cerrarDia(NOW);
      await store.flush();
      const c = lista(p, K.cierres);
      expect(c[0]).toMatchObject({ id: NOW, dia: diaCierre(NOW) });
      expect(c.slice(1)).toEqual(CIERRES.slice(1));
    }],
    ['two closings on two days, past the closings kept', async ({ p }) => {
      cerrarDia(NOW);
      cerrarDia(NOW + DIA);
      await store.flush();
      const c = lista(p, K.cierres);
      expect(c.map((x) => x.id)).toEqual([NOW + DIA, NOW, ...CIERRES.slice(1, 89).map((x) => x.id)]);
      expect(c.slice(2)).toEqual(CIERRES.slice(1, 89));
    }],
    ['a return of an old sale, returned again through the object shown before and through another read of its month', async ({ p, ventas }) => {
      const reportes = await leidas(NOVIEMBRE);
      const balance = await leidas({ clave: 'b', desde: ventas[4].ts, hasta: ventas[4].ts + 1 });
      const v = balance.registros[0];
      expect(devolverVenta(v, NOW)).toBe(true);
      expect(devolverVenta(v, NOW + 1)).toBe(false);
      expect(devolverVenta(reportes.registros[2], NOW + 2)).toBe(false);
      await store.flush();
      expect(lista(p, K.ventas)).toEqual(ventas.map((x, i) => (i === 4 ? { ...x, devuelta: true, devueltaTs: NOW } : x)));
      expect(lista(p, K.devoluciones)).toEqual([{ id: NOW, ts: NOW, ventaId: v.id, total: v.total, items: v.items }, ...DEVOLUCIONES]);
    }],
    ['the month turning over while open: an expense, a closing and a return of November\'s sale in January', async ({ p, ventas }) => {
      const ENERO = new Date(2027, 0, 2, 10).getTime();
      const l = await leidas(NOVIEMBRE);
      const v = l.registros[0];
      store.set(K.ventas, [{ id: 3, ts: ENERO, total: 7, items: [] }, ...store.get(K.ventas)]);
      await registrarGasto({ desc: 'Hilo', monto: '2', method: 'efectivo' }, ENERO);
      cerrarDia(ENERO);
      expect(devolverVenta(v, ENERO)).toBe(true);
      await store.flush();
      expect(lista(p, K.ventas)).toEqual([{ id: 3, ts: ENERO, total: 7, items: [] },
        ...ventas.map((x) => (x === ventas[2] ? { ...x, devuelta: true, devueltaTs: ENERO } : x))]);
      expect(lista(p, K.gastos).slice(1)).toEqual(GASTOS);
      expect(lista(p, K.cierres).map((x) => x.id)).toEqual([ENERO, ...CIERRES.slice(0, 89).map((x) => x.id)]);
      expect(lista(p, K.devoluciones).slice(1)).toEqual(DEVOLUCIONES);
    }],
    ['a sale by the host\'s command while Reportes holds November, then a return of November\'s sale', async ({ p, ventas }) => {
      const l = await leidas(NOVIEMBRE);
      const venta = { id: NOW, ts: NOW, total: 5, items: [{ ...linea, qty: 1 }] };
      expect(await guardarVenta(venta)).toMatchObject({ ok: true });
      const v = l.registros[1];
      expect(devolverVenta(v, NOW + 1)).toBe(true);
      await store.flush();
      expect(lista(p, K.ventas)).toEqual([venta, ...ventas.map((x) => (x === ventas[3] ? { ...x, devuelta: true, devueltaTs: NOW + 1 } : x))]);
      // Three in stock, one sold, the old sale's two back.
      expect(lista(p, K.productos)[0].variants[0].stock).toBe(4);
    }],
    ['returns of two old sales of two months in one moment, in one request', async ({ p, ventas }) => {
      const nov = await leidas(NOVIEMBRE);
      const oct = await leidas({ clave: 'oct', desde: new Date(2026, 9, 1).getTime(), hasta: NOVIEMBRE.desde });
      const [a, b] = [oct.registros[0], nov.registros[5]];
      const antes = p.de('store_write').length;
      expect(devolverVenta(a, NOW)).toBe(true);
      expect(devolverVenta(b, NOW + 1)).toBe(true);
      await store.flush();
      expect(p.de('store_write').length - antes).toBe(1);
      const marcada = new Map([[a.id, NOW], [b.id, NOW + 1]]);
      expect(lista(p, K.ventas)).toEqual(ventas.map((x) => (marcada.has(x.id) ? { ...x, devuelta: true, devueltaTs: marcada.get(x.id) } : x)));
      expect(lista(p, K.devoluciones).map((d) => d.ventaId)).toEqual([b.id, a.id, ...DEVOLUCIONES.map((d) => d.ventaId)]);
      expect(lista(p, K.productos)[0].variants[0].stock).toBe(7);
    }],
  ])('%s', async (_, hacer) => {
    const t = await tiendaLlena();
    await hacer(t);
    for (const k of [K.ventas, K.gastos, K.devoluciones, K.cierres]) unaVez(lista(t.p, k));
  });
});
