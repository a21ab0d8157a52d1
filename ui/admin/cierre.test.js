import { describe, it, expect } from 'vitest';
import { datosZ, hacerCierre, cierreDeHoy, fechaCierre, diaCierre, CIERRES_MAX } from './cierre.js';

// Saturday 6 December 2025, 15:30 local time; every stamp is built in local time.
const at = (d, h = 12, m = 0) => new Date(2025, 11, d, h, m).getTime();
const NOW = at(6, 15, 30);
const AYER = at(5, 23, 59);

// A sale; its subtotal follows its total unless given.
const venta = (over) => ({ id: over.ts, ts: at(6, 10), total: 10, subtotal: over.total ?? 10, iva: 0, cost: 4,
  method: 'efectivo', pagos: null, ...over });

describe('day texts', () => {
  it.each([
    [at(6), 'sábado, 06 de diciembre', 'Sat Dec 06 2025'],
    [new Date(2025, 0, 1, 0, 0).getTime(), 'miércoles, 01 de enero', 'Wed Jan 01 2025'],
    [new Date(2024, 1, 29, 23, 59, 59, 999).getTime(), 'jueves, 29 de febrero', 'Thu Feb 29 2024'],
    [new Date(2026, 8, 13, 8).getTime(), 'domingo, 13 de septiembre', 'Sun Sep 13 2026'],
  ])('%s reads as "%s" and "%s"', (ts, fecha, dia) => {
    expect(fechaCierre(ts)).toBe(fecha);
    expect(diaCierre(ts)).toBe(dia);
  });

  it('the day text is the same whatever the hour of the day', () => {
    expect(diaCierre(new Date(2025, 11, 6, 0, 0).getTime())).toBe(diaCierre(new Date(2025, 11, 6, 23, 59, 59, 999).getTime()));
  });
});

describe('datosZ', () => {
  const cero = { tVentas: 0, tSub: 0, tIva: 0, tServ: 0, tCogs: 0, tDevol: 0, gFunc: 0, neta: 0, nComandas: 0, porMetodo: [] };
  it.each([
    ['an empty day', [], [], [], cero],
    ['only records of earlier days', [venta({ ts: AYER })], [{ ts: AYER, monto: 5 }], [{ ts: AYER, total: 3 }], cero],
    ['expenses only: a negative net', [], [{ ts: at(6, 9), monto: 20 }, { ts: at(6, 11), monto: 5 }], [],
      { ...cero, gFunc: 25, neta: -25 }],
    ['a split payment adds each part to its method, in list order',
      [venta({ ts: at(6, 11), total: 30, subtotal: 30, cost: 12, method: 'pm', pagos: [{ m: 'pm', monto: 10 }, { m: 'efectivo', monto: 20 }] }),
        venta({ ts: at(6, 10), total: 5.5, subtotal: 5, iva: 0.5, cost: 2, method: 'zelle' })],
      [], [],
      { ...cero, tVentas: 35.5, tSub: 35, tIva: 0.5, tCogs: 14, neta: 21.5, nComandas: 2,
        porMetodo: [{ name: 'Pago Móvil', monto: 10 }, { name: 'Efectivo $', monto: 20 }, { name: 'Zelle', monto: 5.5 }] }],
    ['an empty split list counts the whole total to the method',
      [venta({ total: 8, subtotal: 8, cost: 0, method: 'binance', pagos: [] })], [], [],
      { ...cero, tVentas: 8, tSub: 8, neta: 8, nComandas: 1, porMetodo: [{ name: 'Binance', monto: 8 }] }],
    ['a key unknown to the method table shows as itself; absent subtotal, iva and cost',
      [{ ts: at(6, 9), total: 12, method: 'trueque' }], [], [],
      { ...cero, tVentas: 12, tSub: 12, neta: 12, nComandas: 1, porMetodo: [{ name: 'trueque', monto: 12 }] }],
    ['a sale made and returned today leaves the sums and counts in the returns only',
      [venta({ ts: at(6, 9), total: 40, devuelta: true, devueltaTs: at(6, 10) }), venta({ ts: at(6, 8), total: 10 })],
      [], [{ ts: at(6, 10), total: 40 }],
      { ...cero, tVentas: 10, tSub: 10, tCogs: 4, tDevol: 40, neta: 6, nComandas: 1, porMetodo: [{ name: 'Efectivo $', monto: 10 }] }],
    ['a sale of an earlier day returned today counts in today\'s returns only',
      [venta({ ts: AYER, total: 15, devuelta: true })], [], [{ ts: at(6, 9), total: 15 }, { ts: at(6, 9) }],
      { ...cero, tDevol: 15 }],
    ['a record stamped later the same day counts; one stamped on a later day belongs to that day',
      [venta({ ts: at(6, 23, 59), total: 3, cost: 1 }), venta({ ts: at(7, 0), total: 11, cost: 4 })],
      [{ ts: at(6, 22), monto: 1 }, { ts: at(7, 1), monto: 9 }], [{ ts: at(8, 10), total: 5 }],
      { ...cero, tVentas: 3, tSub: 3, tCogs: 1, gFunc: 1, neta: 1, nComandas: 1, porMetodo: [{ name: 'Efectivo $', monto: 3 }] }],
  ])('%s', (_, ventas, gastos, devoluciones, esperado) => {
    expect(datosZ(ventas, gastos, devoluciones, NOW)).toEqual({ fecha: 'sábado, 06 de diciembre', ...esperado });
  });

  it('a sale at local midnight belongs to the new day, one a millisecond earlier does not', () => {
    const medianoche = new Date(2025, 11, 6).getTime();
    const z = datosZ([venta({ ts: medianoche, total: 1 }), venta({ ts: medianoche - 1, total: 100 })], [], [], NOW);
    expect(z.tVentas).toBe(1);
  });

  it('keeps amounts unrounded', () => {
    const z = datosZ([venta({ total: 0.1, subtotal: 0.1, cost: 0 }), venta({ total: 0.2, subtotal: 0.2, cost: 0 })], [], [], NOW);
    expect(z.tVentas).toBe(0.1 + 0.2);
  });

  it('reads collections that are not lists as empty', () => {
    expect(datosZ(null, { a: 1 }, 'x', NOW).nComandas).toBe(0);
  });
});

// A full stored list: one closing a day, the newest on `desde` (a day of December 2025) at `hora`.
const listaLlena = (desde, hora) => Array.from({ length: CIERRES_MAX }, (_, i) => {
  const ts = new Date(2025, 11, desde - i, hora).getTime();
  return { id: ts, ts, dia: diaCierre(ts) };
});

describe('hacerCierre', () => {
  const ventas = [venta({ ts: at(6, 9), total: 20, subtotal: 20, cost: 8 })];

  it('puts a full record at the head of the list', () => {
    const viejo = { id: 1, ts: AYER, dia: 'Fri Dec 05 2025', neta: 3 };
    const { cierres, registro } = hacerCierre([viejo], ventas, [], [], NOW);
    expect(registro).toEqual({ id: NOW, ts: NOW, dia: 'Sat Dec 06 2025', ...datosZ(ventas, [], [], NOW) });
    expect(Object.keys(registro).slice(0, 4)).toEqual(['id', 'ts', 'dia', 'fecha']);
    expect(cierres).toEqual([registro, viejo]);
  });

  it('closing twice on one day keeps one record for the day, the later one', () => {
    const primero = hacerCierre([], ventas, [], [], at(6, 9, 5));
    const masVentas = [venta({ ts: at(6, 16), total: 5 }), ...ventas];
    const { cierres } = hacerCierre(primero.cierres, masVentas, [], [], NOW);
    expect(cierres).toHaveLength(1);
    expect(cierres[0]).toMatchObject({ ts: NOW, tVentas: 25 });
    expect(cierreDeHoy(cierres, NOW).ts).toBe(NOW);
  });

  it('with ninety closings a new day drops the one made longest ago', () => {
    const previos = listaLlena(5, 20);
    const { cierres } = hacerCierre(previos, [], [], [], NOW);
    expect(cierres).toHaveLength(CIERRES_MAX);
    expect(cierres[0].dia).toBe('Sat Dec 06 2025');
    expect(cierres.slice(1)).toEqual(previos.slice(0, CIERRES_MAX - 1));
  });

  it('a full list closed again on the same day loses nothing else', () => {
    const previos = listaLlena(6, 8);
    const { cierres } = hacerCierre(previos, [], [], [], NOW);
    expect(cierres).toHaveLength(CIERRES_MAX);
    expect(cierres.slice(1)).toEqual(previos.slice(1));
  });

  it('starts a fresh list when the stored one is not a list', () => {
    expect(hacerCierre('roto', [], [], [], NOW).cierres).toHaveLength(1);
  });
});

describe('cierreDeHoy', () => {
  it('finds only the record of the present day', () => {
    const ayer = { ts: AYER, dia: diaCierre(AYER) };
    expect(cierreDeHoy([ayer], NOW)).toBeNull();
    expect(cierreDeHoy([], NOW)).toBeNull();
    const hoy = { ts: at(6, 9, 5), dia: diaCierre(NOW) };
    expect(cierreDeHoy([hoy, ayer], NOW)).toBe(hoy);
  });
});
