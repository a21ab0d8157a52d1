import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, screen, fireEvent, cleanup, within } from '@testing-library/react';
import { ReportesRaruzu } from './ReportesRaruzu.jsx';
import { Home } from './Home.jsx';
import { K, defaultOf } from '../store/keys.js';
import { store, localEngine, setEngine, cargarLocal } from '../store/store.js';
import { puenteFalso, instalarPuente } from '../test-support/puenteFalso.js';
import { hasta } from '../test-support/esperar.js';
import { setHost } from '../host/cliente.js';
import { parcialesDe } from '../shell/arranque.js';
import { fijarBcv } from '../model/money.js';

// Fixed clock: 15 April 2025 (a 30-day month), 10:30 local time.
const NOW = new Date(2025, 3, 15, 10, 30).getTime();
const at = (m, d = 10, y = 2025) => new Date(y, m, d, 12).getTime();
const venta = (ts, total, extra = {}) => ({ id: ts, ts, total, cost: 0, method: 'pm', items: [], ...extra });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  localStorage.clear();
});
afterEach(() => { cleanup(); vi.useRealTimers(); });

// The screen over a store holding these lists. Resolves once the whole screen is drawn: what lies
// below the window comes after the first frame.
async function reportes({ ventas = [], gastos = [], devoluciones = [], productos = [], bcv = 10 } = {}) {
  store.set(K.ventas, ventas);
  store.set(K.gastos, gastos);
  store.set(K.devoluciones, devoluciones);
  store.set(K.productos, productos);
  fijarBcv(bcv);
  const r = render(<ReportesRaruzu />);
  await screen.findByRole('heading', { name: '🎯 Punto de equilibrio y metas' });
  return r;
}
const tile = (caption) => screen.getByText(caption).closest('div').parentElement;

describe('reports screen', () => {
  it('reads from the host the months the page does not hold, each once while open: the same figures as over the whole lists', async () => {
    // Fourteen months back, newest first; the page holds April only.
    const ventas = [];
    const gastos = [];
    const devoluciones = [];
    for (let m = 0; m < 14; m++) {
      const d = (k) => new Date(2025, 3 - m, 12 - k * 3, 11).getTime();
      ventas.push(venta(d(0), 40 + m, { cost: 9 }), venta(d(1), 7.25 * (m + 1), { devuelta: m % 4 === 1 }), venta(d(2), 0.1 + m));
      gastos.push({ id: d(1), ts: d(1), monto: 3 + m });
      if (m % 4 === 1) devoluciones.push({ id: d(1) + 5, ts: d(1) + 5, ventaId: d(1), total: 7.25 * (m + 1) });
    }
    const productos = [{ id: 1, name: 'Franela', emoji: '👕', variants: [] }];
    // Over the whole lists, as a plain browser holds them.
    const entera = await reportes({ ventas, gastos, devoluciones, productos });
    const seis = entera.container.textContent;
    fireEvent.click(screen.getByRole('button', { name: '12 meses' }));
    const doce = entera.container.textContent;
    entera.unmount();

    const pistas = Object.fromEntries([[K.ventas, ventas], [K.gastos, gastos], [K.devoluciones, devoluciones]]
      .map(([k, l]) => [k, l.map((r) => r.ts)]));
    const p = puenteFalso({ duenoDentro: true, pistas, store: { [K.ventas]: JSON.stringify(ventas), [K.gastos]: JSON.stringify(gastos),
      [K.devoluciones]: JSON.stringify(devoluciones), [K.productos]: JSON.stringify(productos) } });
    // The host is slow to answer the reads of the older months.
    let soltar;
    const lenta = new Promise((r) => { soltar = r; });
    const invoke = p.invoke;
    p.invoke = async (c, ...a) => { if (c === 'store_period') await lenta; return invoke(c, ...a); };
    instalarPuente(p, window, { parciales: parcialesDe(NOW) });
    try {
      expect(store.get(K.ventas)).toHaveLength(3);
      const { container } = render(<ReportesRaruzu />);
      expect(screen.getByRole('status').textContent).toBe('Cargando…');
      expect(screen.queryByText(/\$/)).toBeNull();
      expect(screen.queryByRole('img')).toBeNull();
      expect(screen.getByTitle('Descargar los datos en Excel/CSV').disabled).toBe(true);
      expect(screen.getByRole('button', { name: 'Excel' }).disabled).toBe(true);
      soltar();
      await hasta(() => expect(container.textContent).toBe(seis));
      const leidos = (k) => p.de('store_period').filter((a) => a.key === k).map((a) => a.desde).sort();
      const meses = (de, a) => Array.from({ length: a - de }, (_, i) => new Date(2025, 3 - de - i, 1).getTime());
      for (const k of [K.ventas, K.gastos, K.devoluciones]) expect(leidos(k)).toEqual(meses(1, 6).sort());
      // Twelve months: only the six not read yet are read.
      fireEvent.click(screen.getByRole('button', { name: '12 meses' }));
      await hasta(() => expect(container.textContent).toBe(doce));
      for (const k of [K.ventas, K.gastos, K.devoluciones]) expect(leidos(k)).toEqual(meses(1, 12).sort());
      fireEvent.click(screen.getByRole('button', { name: '6 meses' }));
      expect(container.textContent).toBe(seis);
      expect(p.de('store_period')).toHaveLength(33);
    } finally {
      cleanup();
      setHost(null);
      setEngine(localEngine);
      cargarLocal();
    }
  });

  it('says when the host could not give the months it does not hold, and reads them again when asked', async () => {
    const ventas = [venta(at(3), 10), venta(at(1), 20)];
    let refusa = true;
    const p = puenteFalso({ duenoDentro: true, pistas: { [K.ventas]: ventas.map((v) => v.ts) }, store: { [K.ventas]: JSON.stringify(ventas) },
      rechaza: (c) => c === 'store_period' && refusa });
    instalarPuente(p, window, { parciales: parcialesDe(NOW) });
    try {
      render(<ReportesRaruzu />);
      await screen.findByText('No se pudieron leer los meses anteriores.');
      expect(screen.queryByText(/\$/)).toBeNull();
      refusa = false;
      fireEvent.click(screen.getByRole('button', { name: 'Reintentar' }));
      await screen.findByRole('heading', { name: '🎯 Punto de equilibrio y metas' });
      expect(screen.getAllByText('$20.00', { exact: false }).length).toBeGreaterThan(0);
    } finally {
      cleanup();
      setHost(null);
      setEngine(localEngine);
      cargarLocal();
    }
  });

  it('no data: zero tiles without badges and the empty texts of each card', async () => {
    await reportes();
    expect(screen.queryByText(/[▲▼]/)).toBeNull();
    expect(within(tile('💰 Ganancia neta (Abr)')).getByText('$0.00')).toBeTruthy();
    expect(within(tile('💵 Flujo de caja neto')).getByText('+$0.00')).toBeTruthy();
    expect(screen.getByText('entró $0.00 · salió $0.00')).toBeTruthy();
    expect(screen.getByText('0 venta(s)')).toBeTruthy();
    expect(screen.getByText('Aún no hay ventas este mes. Cuando registres ventas verás aquí a dónde va cada dólar.')).toBeTruthy();
    expect(screen.getByText('Sin ventas registradas este mes.')).toBeTruthy();
    expect(screen.getByText('Aún no hay ventas este mes.')).toBeTruthy();
    expect(screen.getByText('Aún no hay ventas suficientes para calcular tu margen real. Escribe tu margen estimado (%) arriba para ver tu punto de equilibrio.')).toBeTruthy();
  });

  it('badges: up through a negative month, +0 going down; negative cash flow with a true minus', async () => {
    const ventas = [
      venta(at(3), 99.6, { cost: 0 }),
      venta(at(2), 100, { cost: 300 }), // March net −200
    ];
    const gastos = [{ ts: at(3), monto: 200 }];
    await reportes({ ventas, gastos });
    // April net: 99.6 − 200 = −100.4 against −200: up, +50%
    expect(within(tile('💰 Ganancia neta (Abr)')).getByText('▲ +50%')).toBeTruthy();
    expect(within(tile('🛍️ Ventas del mes')).getByText('▼ +0%')).toBeTruthy();
    const flujo = tile('💵 Flujo de caja neto');
    expect(within(flujo).getByText('\u2212$100.40')).toBeTruthy();
    expect(screen.getByText('Este mes los gastos superaron la ganancia. Revisa el flujo de caja arriba.')).toBeTruthy();
  });

  it('where each dollar goes, methods and top products with names as plain text', async () => {
    const productos = [{ id: 1, name: '<b>Vestido</b>', emoji: '👗' }];
    const ventas = [
      venta(at(3, 12), 60, { cost: 30, method: 'zelle', items: [{ productId: 1, name: 'x', price: 60, qty: 1 }] }),
      venta(at(3, 11), 40, { cost: 10, pagos: [{ m: 'pm', monto: 30 }, { m: 'otro', monto: 10 }],
        items: [{ name: '<img src=x onerror=alert(1)>', price: 20, qty: 2 }] }),
    ];
    const { container } = await reportes({ ventas, gastos: [{ ts: at(3), monto: 10 }], devoluciones: [{ ts: at(3), total: 5 }], productos });
    expect(screen.getByText('Abr · sobre $100.00 vendidos')).toBeTruthy();
    expect(screen.getByText('Ganancia neta · margen 50%')).toBeTruthy();
    expect(screen.getByText('\u2212$40.00')).toBeTruthy();
    expect(screen.getByText('Devoluciones del mes: $5.00 (ya descontadas de las ventas)')).toBeTruthy();
    expect(screen.getByText('👗 <b>Vestido</b>')).toBeTruthy();
    expect(screen.getByText('👕 <img src=x onerror=alert(1)>')).toBeTruthy();
    expect(container.querySelector('img')).toBeNull();
    // methods: Pago Móvil 30 and Zelle 60 over 100 collected (10 under an unknown key)
    expect(screen.getByText('60%')).toBeTruthy();
    expect(screen.getByText('30%')).toBeTruthy();
    expect(screen.getByText('Margen de ganancia').nextSibling.textContent).toBe('50%');
    expect(screen.getByText('Meses seguidos en positivo').nextSibling.textContent).toBe('1');
  });

  it('12 months redraws the charts and the CSV download carries the shown months', async () => {
    const blobs = [];
    const clicks = [];
    URL.createObjectURL = vi.fn((b) => { blobs.push(b); return 'blob:x'; });
    URL.revokeObjectURL = vi.fn();
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () { clicks.push(this.download); });
    const { container } = await reportes({ ventas: [venta(at(10, 3, 2024), 12.5)] });
    const meses = () => container.querySelector('svg[aria-label="Flujo de caja mensual"]').querySelectorAll('rect').length / 2;
    expect(meses()).toBe(6);
    fireEvent.click(screen.getByText('12 meses'));
    expect(meses()).toBe(12);
    expect(screen.getByText('12 meses').getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByTitle('Descargar los datos en Excel/CSV'));
    expect(clicks).toEqual(['VELK-tienda-reportes-12meses.csv']);
    expect(blobs[0].type).toBe('text/csv');
    const text = await new Promise((ok) => { const fr = new FileReader(); fr.onload = () => ok(fr.result); fr.readAsText(blobs[0]); });
    const lines = text.split('\n');
    expect(lines).toHaveLength(13);
    expect(lines[0]).toBe('Mes,Ventas netas USD,Costo mercancia USD,Gastos USD,Devoluciones USD,Ganancia neta USD,Caja entro USD,Caja salio USD');
    expect(lines[1].startsWith('May,')).toBe(true);
    expect(lines[7]).toBe('Nov,12.5,0,0,0,12.5,12.5,0');
    click.mockRestore();
  });
});

describe('goals section', () => {
  it('break-even from a typed margin, the goal for the month, and back to the real margin', async () => {
    store.set(K.gastosfijos, [{ nombre: 'Alquiler', monto: 600 }]);
    await reportes({ ventas: [venta(at(3), 900, { cost: 900 * 0.7 })] }); // real margin 30
    const margen = screen.getByLabelText('Margen');
    expect(margen.value).toBe('30');
    expect(screen.getByText('Total: $600.00/mes')).toBeTruthy();
    expect(screen.getByText('$2.000.00')).toBeTruthy();
    fireEvent.change(margen, { target: { value: '40' } });
    expect(store.get(K.finanzas).margenManual).toBe('40');
    expect(screen.getByText('$1.500.00')).toBeTruthy();
    expect(screen.getByText('Llevas $900.00 este mes · te faltan $600.00')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('60');
    fireEvent.change(screen.getByLabelText('Ganancia que quieres al mes ($)'), { target: { value: '400' } });
    expect(screen.getByText('Debes vender al mes').nextSibling.textContent).toBe('$2.500.00');
    expect(screen.getByText('Meta diaria (30 días)').nextSibling.textContent).toBe('$83.33');
    // the profit goal survives a change of period
    fireEvent.click(screen.getByText('12 meses'));
    expect(screen.getByLabelText('Ganancia que quieres al mes ($)').value).toBe('400');
    fireEvent.click(screen.getByText('usar real (30%)'));
    expect(store.get(K.finanzas).margenManual).toBeNull();
    expect(screen.queryByText(/usar real/)).toBeNull();
  });

  it('margin 0: red text, no goal figures and no hint; covered point in green with its cushion', async () => {
    store.set(K.finanzas, { margenManual: '0', semaforo: { amarillo: 25, verde: 40 } });
    await reportes({ ventas: [venta(at(3), 250, { cost: 100 })] });
    expect(screen.getByText('El margen debe ser mayor que 0% para tener punto de equilibrio.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Ganancia que quieres al mes ($)'), { target: { value: '400' } });
    expect(screen.queryByText('Debes vender al mes')).toBeNull();
    expect(screen.queryByText('Primero define tu margen (arriba) para calcular la meta.')).toBeNull();
    expect(screen.getByText('usar real (60%)')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Margen'), { target: { value: '' } });
    expect(screen.getByText(/\/mes · Bs /).previousSibling.textContent).toBe('$0.00'); // no fixed costs
    expect(screen.getByText('✅ Ya cubriste tu punto de equilibrio (+$250.00 de colchón)')).toBeTruthy();
  });

  it('thresholds: a cleared field stores and shows 0; the legend follows', async () => {
    await reportes();
    expect(screen.getByText('Bajo 25% = 🔴 · 25–40% = 🟡 · sobre 40% = 🟢')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('🟡 Amarillo desde'), { target: { value: '' } });
    expect(store.get(K.finanzas).semaforo).toEqual({ amarillo: 0, verde: 40 });
    expect(screen.getByLabelText('🟡 Amarillo desde').value).toBe('');
    expect(screen.getByLabelText('🟡 Amarillo desde').placeholder).toBe('0');
    fireEvent.change(screen.getByLabelText('🟡 Amarillo desde'), { target: { value: '22,5' } });
    expect(store.get(K.finanzas).semaforo).toEqual({ amarillo: 22.5, verde: 40 });
    fireEvent.change(screen.getByLabelText('🟡 Amarillo desde'), { target: { value: '120' } });
    expect(screen.getByRole('alert').textContent).toBe('Porcentaje demasiado alto: el máximo es 100%.');
    expect(store.get(K.finanzas).semaforo).toEqual({ amarillo: 22.5, verde: 40 });
    fireEvent.change(screen.getByLabelText('🟢 Verde desde'), { target: { value: '55' } });
    expect(screen.getByText('Bajo 22.5% = 🔴 · 22.5–55% = 🟡 · sobre 55% = 🟢')).toBeTruthy();
  });
});

describe('home screen', () => {
  const prod = (id, stock, cost = 2) => ({ id, name: `P${id}`, cost, variants: [{ talla: 'M', color: '', stock }] });
  const home = ({ productos = [], ventas = [], unlocked = false, bcv = 10, raruzuNombre = '' } = {}) => {
    const go = vi.fn();
    const irVender = vi.fn();
    store.set(K.productos, productos);
    store.set(K.ventas, ventas);
    store.set(K.perfil, { ...defaultOf(K.perfil), nombre: raruzuNombre });
    fijarBcv(bcv);
    render(<Home go={go} irVender={irVender} unlocked={unlocked} />);
    return { go, irVender };
  };

  it('locked: two tiles and two inventory numbers; "tu tienda" when the name is empty', () => {
    home({ productos: [prod(1, 5)] });
    expect(screen.getByText('Resumen de tu tienda. Toca \u201CVender\u201D para registrar una venta.')).toBeTruthy();
    expect(screen.queryByText('Ganancia de hoy')).toBeNull();
    expect(screen.queryByText('invertido (costo)')).toBeNull();
    expect(screen.getByText('Bs 0.00')).toBeTruthy();
    expect(screen.getByText('0 venta(s)')).toBeTruthy();
    expect(screen.getByText('Todo en orden — no hay productos agotados.')).toBeTruthy();
  });

  it('unlocked: profit tile, stock at cost, alerts cut at four names', () => {
    const productos = [...[1, 2, 3, 4, 5, 6].map((id) => prod(id, 0)), prod(7, 3, 10), prod(8, 4)];
    const ventas = [
      venta(NOW, 30, { cost: 12, items: [{ qty: 2 }, { qty: 1 }] }),
      venta(NOW - 1000, 10, { cost: 3, items: [{ qty: 1 }] }),
      venta(NOW - 2000, 50, { cost: 3, devuelta: true, items: [{ qty: 1 }] }),
    ];
    const { go, irVender } = home({ productos, ventas, unlocked: true, raruzuNombre: 'Moda Ana' });
    expect(screen.getByText('Resumen de Moda Ana. Toca \u201CVender\u201D para registrar una venta.')).toBeTruthy();
    expect(screen.getByText('$40.00')).toBeTruthy();
    expect(screen.getByText('4')).toBeTruthy();
    expect(screen.getByText('2 venta(s)')).toBeTruthy();
    expect(screen.getByText('$25.00')).toBeTruthy();
    expect(screen.getByText('ventas \u2212 costo')).toBeTruthy();
    expect(screen.getByText('$38.00')).toBeTruthy(); // 3 × 10 + 4 × 2
    expect(screen.getByText('P1, P2, P3, P4 +2')).toBeTruthy();
    expect(screen.getByText('P7 (3)')).toBeTruthy();
    fireEvent.click(screen.getByText('Administrar →'));
    expect(go).toHaveBeenCalledWith('inventario');
    fireEvent.click(screen.getByText('Registrar una venta'));
    expect(irVender).toHaveBeenCalled();
  });
});
