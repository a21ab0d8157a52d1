import { describe, it, expect } from 'vitest';
import {
  MESES3, ventanasMes, figurasMes, cambio, recaudacion, serieDiaria, mesesPositivos,
  modeloReportes, exportCSV, numeroCSV, nombreCSV, DIA_MS,
} from './modelo.js';

// Fixed clock: 15 April 2025, 10:30 local time.
const NOW = new Date(2025, 3, 15, 10, 30).getTime();
const at = (y, m, d = 10, h = 12) => new Date(y, m, d, h).getTime();
const venta = (ts, total, extra = {}) => ({ id: ts, ts, total, cost: 0, method: 'pm', items: [], ...extra });
const vacio = { ventas: [], gastos: [], devoluciones: [], productos: [] };

describe('month windows', () => {
  it.each([
    ['6 months inside one year', new Date(2025, 6, 4).getTime(), 6, ['Feb', 'Mar', 'Abr', 'May', 'Jun', 'Jul'], [2025, 1]],
    ['6 months across a year end', new Date(2025, 1, 28).getTime(), 6, ['Sep', 'Oct', 'Nov', 'Dic', 'Ene', 'Feb'], [2024, 8]],
    ['12 months in December', new Date(2024, 11, 31, 23, 59).getTime(), 12, MESES3, [2024, 0]],
    ['12 months in January', new Date(2025, 0, 1, 0, 0).getTime(), 12, [...MESES3.slice(1), 'Ene'], [2024, 1]],
  ])('%s', (_, now, range, labels, [y0, m0]) => {
    const w = ventanasMes(now, range);
    expect(w.map((x) => x.label)).toEqual(labels);
    expect(w[0].t0).toBe(new Date(y0, m0, 1).getTime());
    // contiguous, each from the first of its month to the first of the next
    for (let i = 1; i < w.length; i++) expect(w[i].t0).toBe(w[i - 1].t1);
    const last = w[w.length - 1];
    expect(last.t0).toBeLessThanOrEqual(now);
    expect(last.t1).toBeGreaterThan(now);
    expect(new Date(last.t1).getDate()).toBe(1);
  });
});

describe('month figures', () => {
  const w = ventanasMes(NOW, 6); // Nov … Abr
  it('a March sale returned in April counts as March cash in and as April return', () => {
    const ventas = [
      venta(at(2025, 2, 20), 50, { cost: 20, devuelta: true, devueltaTs: at(2025, 3, 2) }),
      venta(at(2025, 2, 5), 30, { cost: 10 }),
    ];
    const devoluciones = [{ ts: at(2025, 3, 2), total: 50 }];
    const gastos = [{ ts: at(2025, 2, 1, 9), monto: 5 }, { ts: at(2025, 3, 1, 0), monto: 7 }];
    const f = figurasMes(w, ventas, gastos, devoluciones);
    const mar = f[4];
    const abr = f[5];
    expect(mar).toEqual({ label: 'Mar', ventas: 30, costo: 10, gastos: 5, devol: 0, entro: 80, salio: 5, neta: 15, n: 1 });
    expect(abr).toEqual({ label: 'Abr', ventas: 0, costo: 0, gastos: 7, devol: 50, entro: 0, salio: 57, neta: -7, n: 0 });
  });

  it('window edges: t0 counts, t1 belongs to the next month; no ts and text numbers read as numbers', () => {
    const ventas = [
      venta(w[5].t0, 1),
      venta(w[5].t0 - 1, 2),
      venta(w[0].t0 - 1, 100), // before the first window
      { total: 400 }, // no stamp: the epoch, in no window
      venta(w[5].t1, 8), // the future month: no window
      venta(at(2025, 3, 3), '4.5', { cost: 'x' }),
    ];
    const f = figurasMes(w, ventas, [{ ts: at(2025, 3, 1), monto: null }], [{ ts: at(2025, 3, 1) }]);
    expect(f[5]).toMatchObject({ ventas: 5.5, costo: 0, n: 2, entro: 5.5, gastos: 0, devol: 0 });
    expect(f[4]).toMatchObject({ ventas: 2, n: 1 });
    expect(f.slice(0, 4).every((m) => m.entro === 0)).toBe(true);
  });

  it('absent collections count as empty', () => {
    const f = figurasMes(w, undefined, null, undefined);
    expect(f).toHaveLength(6);
    expect(f.every((m) => m.ventas === 0 && m.salio === 0 && m.neta === 0)).toBe(true);
  });
});

describe('change between months', () => {
  it.each([
    ['previous 0: no figure', 100, 0, null],
    ['through a negative month', 100, -200, { pct: 150, up: true, txt: '+150%' }],
    ['a small fall rounds to +0 yet goes down', 99.6, 100, { pct: 0, up: false, txt: '+0%' }],
    ['equal values go up with +0', 50, 50, { pct: 0, up: true, txt: '+0%' }],
    ['a fall keeps its own minus', 40, 80, { pct: -50, up: false, txt: '-50%' }],
    ['halves round towards +∞', 102.5, 100, { pct: 3, up: true, txt: '+3%' }],
    ['negative halves round towards +∞', 97.5, 100, { pct: -2, up: false, txt: '-2%' }],
    ['both negative, improving', -50, -100, { pct: 50, up: true, txt: '+50%' }],
  ])('%s', (_, a, b, esperado) => {
    expect(cambio(a, b)).toEqual(esperado);
  });
});

describe('takings per method', () => {
  it('splits add to each part, table order breaks ties, unknown keys count only in the total', () => {
    const ventas = [
      venta(1, 30, { method: 'mixto', pagos: [{ m: 'zelle', monto: 10 }, { m: 'pm', monto: 20 }] }),
      venta(2, 10, { method: 'efectivo' }),
      venta(3, 10, { method: 'cripto-x' }),
      venta(4, 10, { method: 'pdv', pagos: [] }),
    ];
    const { lineas, total } = recaudacion(ventas);
    expect(total).toBe(60);
    expect(lineas.map((l) => [l.key, l.v, l.p])).toEqual([
      ['pm', 20, 33], ['pdv', 10, 17], ['zelle', 10, 17], ['efectivo', 10, 17],
    ]);
    expect(lineas[0]).toMatchObject({ name: 'Pago Móvil', color: '#2ED8A3' });
    expect(lineas.reduce((s, l) => s + l.p, 0)).toBeLessThan(100);
  });

  it('no sales: no lines, total 0', () => {
    expect(recaudacion([])).toEqual({ lineas: [], total: 0 });
  });
});

describe('daily series', () => {
  it('14 windows of 24 h ending with today, returned sales left out', () => {
    const hoy = new Date(2025, 3, 15).getTime();
    const ventas = [
      venta(hoy, 5), venta(NOW, 7), venta(hoy - 1, 3),
      venta(hoy - 13 * DIA_MS, 11), venta(hoy - 13 * DIA_MS - 1, 99),
      venta(hoy + DIA_MS, 99), venta(hoy + 60, 99, { devuelta: true }),
    ];
    const s = serieDiaria(ventas, NOW);
    expect(s).toHaveLength(14);
    expect(s[0]).toEqual({ t: hoy - 13 * DIA_MS, v: 11 });
    expect(s[12].v).toBe(3);
    expect(s[13]).toEqual({ t: hoy, v: 12 });
    expect(s.slice(1, 12).every((p) => p.v === 0)).toBe(true);
  });
});

describe('months in the positive', () => {
  const m = (...netas) => netas.map((neta) => ({ neta }));
  it.each([
    [m(-5, -1, 10, 20, 30), 3],
    [m(10, 20, 0), 0],
    [m(1, 2, 3, 4, 5, 6), 6],
    [m(5, -0.01, 5), 1],
  ])('%j → %i', (meses, n) => expect(mesesPositivos(meses)).toBe(n));
});

describe('the whole report', () => {
  it('no data at all: every figure 0 and no change badges', () => {
    const r = modeloReportes(vacio, NOW, 6);
    expect(r.cur).toMatchObject({ label: 'Abr', ventas: 0, neta: 0, n: 0 });
    expect(r.cambios).toEqual({ neta: null, flujo: null, ventas: null });
    expect(r).toMatchObject({ flujoNeto: 0, ticket: 0, margen: 0, gastosPct: 0, positivos: 0, reserva: 0 });
    expect(r.metodos.lineas).toEqual([]);
    expect(r.top).toEqual([]);
    expect(r.diario.every((p) => p.v === 0)).toBe(true);
    expect(r.metas).toEqual({ ventasPeriodo: 0, costoPeriodo: 0, ventasMes: 0 });
  });

  it('headline, health and goal inputs of a small store', () => {
    const ventas = [
      venta(at(2025, 3, 14), 60, { cost: 20 }),
      venta(at(2025, 3, 2), 40, { cost: 10, devuelta: true }),
      venta(at(2025, 3, 1), 40, { cost: 10 }),
      venta(at(2025, 2, 3), 100, { cost: 50 }),
      venta(at(2024, 8, 3), 1000, { cost: 500 }), // September 2024: only in 12 months
    ];
    const gastos = [{ ts: at(2025, 3, 3), monto: 30 }, { ts: at(2025, 2, 3), monto: 12 }, { ts: at(2024, 9, 3), monto: 30 }];
    const devoluciones = [{ ts: at(2025, 3, 2), total: 40 }];
    const r = modeloReportes({ ventas, gastos, devoluciones, productos: [] }, NOW, 6);
    expect(r.cur).toMatchObject({ ventas: 100, costo: 30, gastos: 30, devol: 40, entro: 140, salio: 70, neta: 40, n: 2 });
    expect(r.flujoNeto).toBe(70);
    expect(r.flujoPrev).toBe(88);
    expect(r.ticket).toBe(50);
    expect(r.margen).toBe(40);
    expect(r.gastosPct).toBe(30);
    expect(r.cambios.ventas).toEqual({ pct: 0, up: true, txt: '+0%' });
    expect(r.cambios.neta).toEqual({ pct: 5, up: true, txt: '+5%' }); // 40 against 38
    expect(r.positivos).toBe(2);
    expect(r.reserva).toBe(21); // (30 + 12) ÷ 6 × 3: October's expense falls outside 6 months
    expect(r.metas).toEqual({ ventasPeriodo: 200, costoPeriodo: 80, ventasMes: 100 });

    const r12 = modeloReportes({ ventas, gastos, devoluciones, productos: [] }, NOW, 12);
    expect(r12.meses).toHaveLength(12);
    expect(r12.reserva).toBe(18); // 72 ÷ 12 × 3
    expect(r12.metas.ventasPeriodo).toBe(1200);
    expect(r12.cur).toEqual(r.cur);
  });

  it('top products: deleted product under the line name with 👕, ties by id first then first seen', () => {
    const productos = [{ id: 2, name: 'Jean', emoji: '👖' }, { id: 7, name: 'Zapato' }, { id: 1700000000000, name: 'Gorra', emoji: '🧢' }];
    const ventas = [
      venta(at(2025, 3, 9), 0, { items: [
        { productId: 1700000000000, name: 'Gorra · Única', price: 10, qty: 1 },
        { productId: 99, name: 'Bolso borrado · Único · Negro', price: 5, qty: 2 },
      ] }),
      venta(at(2025, 3, 8), 0, { items: [
        { productId: 7, name: 'Zapato · 40 · Negro', price: 10, qty: 1 },
        { name: 'Sin producto', price: 2.5, qty: 2 },
        { productId: 2, name: 'Jean · 28', price: 30, qty: 1 },
        { productId: 2, name: 'Jean · 30', price: 30, qty: 1 },
      ] }),
      venta(at(2025, 3, 7), 0, { devuelta: true, items: [{ productId: 7, name: 'Zapato', price: 500, qty: 1 }] }),
      venta(at(2025, 2, 7), 0, { items: [{ productId: 7, name: 'Zapato', price: 500, qty: 1 }] }),
    ];
    const r = modeloReportes({ ventas, gastos: [], devoluciones: [], productos }, NOW, 6);
    expect(r.top).toEqual([
      { n: 'Jean', emoji: '👖', q: 2, v: 60 },
      { n: 'Zapato', emoji: '👕', q: 1, v: 10 },
      { n: 'Bolso borrado · Único · Negro', emoji: '👕', q: 2, v: 10 },
      { n: 'Gorra', emoji: '🧢', q: 1, v: 10 },
      { n: 'Sin producto', emoji: '👕', q: 2, v: 5 },
    ]);
  });
});

describe('CSV export', () => {
  it('6 months: 7 lines, exact header, oldest month first, no final line feed', () => {
    const ventas = [venta(at(2024, 10, 5), 1234.5, { cost: 0.1 + 0.2 }), venta(at(2025, 3, 5), 10, { devuelta: true })];
    const r = modeloReportes({ ventas, gastos: [], devoluciones: [{ ts: at(2025, 3, 6), total: 10 }], productos: [] }, NOW, 6);
    const csv = exportCSV(r.meses);
    expect(csv).toBe([
      'Mes,Ventas netas USD,Costo mercancia USD,Gastos USD,Devoluciones USD,Ganancia neta USD,Caja entro USD,Caja salio USD',
      `Nov,1234.5,0.30000000000000004,0,0,${1234.5 - (0.1 + 0.2)},1234.5,0`,
      'Dic,0,0,0,0,0,0,0',
      'Ene,0,0,0,0,0,0,0',
      'Feb,0,0,0,0,0,0,0',
      'Mar,0,0,0,0,0,0,0',
      'Abr,0,0,0,10,0,10,10',
    ].join('\n'));
    expect(csv.endsWith('\n')).toBe(false);
    expect(nombreCSV(6)).toBe('VELK-tienda-reportes-6meses.csv');
    expect(nombreCSV(12)).toBe('VELK-tienda-reportes-12meses.csv');
  });

  it.each([
    [0, '0'], [-0, '0'], [1234.5, '1234.5'], [-7.25, '-7.25'], [0.000001, '0.000001'],
    [1e-7, '0.0000001'], [-1.5e-9, '-0.0000000015'], [1.2345e-7, '0.00000012345'],
    [1e21, '1000000000000000000000'], [1.5e22, '15000000000000000000000'],
  ])('numbers: %d → %s (and reads back the same)', (n, txt) => {
    expect(numeroCSV(n)).toBe(txt);
    expect(Number(numeroCSV(n))).toBe(n + 0);
  });
});
