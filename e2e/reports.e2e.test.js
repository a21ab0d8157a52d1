// Reports and home in serve mode, from a store seeded with several months of records through the
// host's store command: the tiles, the CSV download's exact text, the 12-month switch, and
// screenshots of the reports screen in both themes (written to $VELK_SHOTS or the temp folder).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fijarReloj, launchBrowser, newPage, startServe } from './harness.js';
import { abrirDueno, desbloquear, irA, leerStore } from './ui-helpers.js';
import { waitFor } from './window-driver.js';
import { MESES3 } from '../ui/reports/modelo.js';
import { productosIniciales } from '../ui/model/catalogo.js';

const SHOTS = process.env.VELK_SHOTS || join(tmpdir(), 'velk-shots');

let srv;
let browser;
let page;

// The months are built from today: the file runs on the 15th of the month its clock is in, at
// noon, so no month turns over while it runs (whatever moment the run's clock was set to).
const hoy = new Date();
fijarReloj(new Date(hoy.getFullYear(), hoy.getMonth(), 15, 12));
const NOW = Date.now();
const d = new Date(NOW);
const mes = (k, dia = 10) => new Date(d.getFullYear(), d.getMonth() - k, dia, 12).getTime();
const etiqueta = (k) => MESES3[new Date(d.getFullYear(), d.getMonth() - k, 1).getMonth()];
// This month's records stay at or before now even when the test runs early on the 1st.
const ESTE_MES = Math.min(new Date(d.getFullYear(), d.getMonth(), 1, 0, 1).getTime(), NOW - 5000);

const item = (productId, name, price, qty) => ({ productId, name, talla: 'M', color: '', price, qty, cost: 0 });
const VENTAS = [
  { id: ESTE_MES + 2, ts: ESTE_MES + 2, total: 80, cost: 30, method: 'mixto',
    pagos: [{ m: 'zelle', monto: 50 }, { m: 'efectivo', monto: 30 }], items: [item(3, 'Franela oversize (M)', 40, 2)] },
  { id: ESTE_MES + 1, ts: ESTE_MES + 1, total: 120, cost: 50, method: 'pm', pagos: null,
    items: [item(1, 'Vestido midi floral (M · Rosa)', 60, 2)] },
  { id: mes(1), ts: mes(1), total: 100, cost: 40, method: 'pdv', items: [item(2, 'Jean mom fit (28)', 50, 2)] },
  { id: mes(2), ts: mes(2), total: 25, cost: 10, method: 'pm', devuelta: true, devueltaTs: ESTE_MES,
    items: [item(5, 'Cartera bandolera (Único)', 25, 1)] },
  { id: mes(8), ts: mes(8), total: 300, cost: 100, method: 'efectivo', items: [item(7, 'Zapato deportivo (40)', 300, 1)] },
];
const GASTOS = [{ id: ESTE_MES, ts: ESTE_MES, monto: 40, desc: 'Luz' }, { id: mes(1), ts: mes(1), monto: 30, desc: 'Agua' }];
const DEVOLUCIONES = [{ id: ESTE_MES + 3, ts: ESTE_MES + 3, ventaId: mes(2), total: 25 }];

const extra = (id, name, stock) => ({ id, name, cat: 'Otros', emoji: '🧦', cost: 3, price: 6,
  variants: [{ talla: 'Único', color: '—', stock }] });
const PRODUCTOS = [...productosIniciales(), ...[1, 2, 3, 4, 5].map((i) => extra(100 + i, `Agotado ${i}`, 0)),
  extra(200, 'Bajo', 2)];

const invoke = (command, args) => page.evaluate(([c, a]) => window.velkHost.invoke(c, a), [command, args]);
// Lists go in with their records' moments, as the program's own imports send them: the page then
// holds this month alone, and the reports read the months before from the host.
const seed = (key, value) => invoke('store_import', { textos: { [key]: JSON.stringify(value) },
  pistas: Array.isArray(value) ? { [key]: value.map((r) => (typeof r.ts === 'number' ? r.ts : null)) } : undefined });
// The commands the page sent, in order.
const comandos = [];
const nav = () => page.getByRole('navigation', { name: 'Navegación' }).waitFor();
const tile = (caption) => page.getByText(caption, { exact: true }).locator('xpath=../..');

async function abrirReportes() {
  await irA(page, 'Reportes');
  await desbloquear(page);
  await page.getByRole('heading', { name: 'Reportes' }).waitFor();
}

async function descargar() {
  const [dl] = await Promise.all([
    page.waitForEvent('download'),
    page.getByTitle('Descargar los datos en Excel/CSV').click(),
  ]);
  return { name: dl.suggestedFilename(), text: readFileSync(await dl.path(), 'utf8') };
}

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  srv = await startServe();
  browser = await launchBrowser();
  page = await newPage(browser, srv.url, { width: 1280, height: 800 });
  await nav();
  // The shell's first writes come first, so the seeds are not written under them.
  await waitFor(async () => Array.isArray((await leerStore(page)).raruzu_ventas), 'the shell\'s first writes');
  await abrirDueno(page);
  await seed('raruzu_ventas', VENTAS);
  await seed('raruzu_gastos', GASTOS);
  await seed('raruzu_devoluciones', DEVOLUCIONES);
  await seed('raruzu_productos', PRODUCTOS);
  await seed('raruzu_gastosfijos', [{ id: 1, nombre: 'Alquiler', monto: 150 }]);
  page.on('request', (r) => {
    const c = r.headers()['x-velk-comando'];
    if (c) comandos.push(c);
  });
  await page.reload({ waitUntil: 'load' });
  await nav();
});

afterAll(async () => {
  await browser?.close();
  await srv?.stop();
});

describe('reports and home in serve mode', () => {
  it('home, locked: two tiles, the inventory card and no cost figures', async () => {
    await expect.poll(() => page.getByText('Ventas de hoy', { exact: true }).count()).toBe(1);
    await expect.poll(() => page.getByText('Administrar →', { exact: true }).count()).toBe(1);
    await expect.poll(() => page.getByText('Agotados', { exact: true }).count()).toBe(1);
    // The screen has settled with what a locked home shows; what it must not show is absent.
    expect(await page.getByText('Ganancia de hoy', { exact: true }).count()).toBe(0);
    expect(await page.getByText('invertido (costo)', { exact: true }).count()).toBe(0);
  });

  it('the four tiles of the current month with their badges', async () => {
    // Nothing older than this month came in with the start, nor after it.
    expect(comandos.filter((c) => c === 'store_period' || c === 'store_rows')).toEqual([]);
    await abrirReportes();
    const neta = tile(`💰 Ganancia neta (${etiqueta(0)})`);
    // net 200 − 80 − 40 = 80 against 100 − 40 − 30 = 30: +167 %
    await expect.poll(() => neta.innerText()).toMatch(/\$80\.00\s*▲ \+167%\s*Bs /);
    // cash 200 in, 40 + 25 out, against 100 in, 30 out: +93 %
    await expect.poll(() => tile('💵 Flujo de caja neto').innerText()).toMatch(/\+\$135\.00\s*▲ \+93%\s*entró \$200\.00 · salió \$65\.00/);
    await expect.poll(() => tile('\u{1F6CD}\uFE0F Ventas del mes').innerText()).toMatch(/\$200\.00\s*▲ \+100%\s*2 venta\(s\)/);
    await expect.poll(() => tile('🎯 Ticket promedio').innerText()).toMatch(/\$100\.00\s*por venta/);
    // The lower part of the screen is drawn after its first frame.
    await expect.poll(() => page.getByText('Reserva sugerida (3 meses gasto)').locator('xpath=..').innerText()).toMatch(/\$35\.00$/);
    await expect.poll(() => page.getByLabel('Margen', { exact: true }).inputValue()).toBe('60');
    await expect.poll(() => page.getByRole('img', { name: 'Flujo de caja mensual' }).locator('rect').count()).toBe(12);
    // The five months before this one were read from the host, for the sales and the expenses (all
    // the returns are this month's).
    expect(comandos.filter((c) => c === 'store_period')).toHaveLength(10);
  });

  it('the CSV download of 6 months, then 12 months after the switch', async () => {
    const seis = await descargar();
    expect(seis.name).toBe('VELK-tienda-reportes-6meses.csv');
    const cero = (k) => `${etiqueta(k)},0,0,0,0,0,0,0`;
    expect(seis.text).toBe([
      'Mes,Ventas netas USD,Costo mercancia USD,Gastos USD,Devoluciones USD,Ganancia neta USD,Caja entro USD,Caja salio USD',
      cero(5), cero(4), cero(3),
      `${etiqueta(2)},0,0,0,0,0,25,0`,
      `${etiqueta(1)},100,40,30,0,30,100,30`,
      `${etiqueta(0)},200,80,40,25,80,200,65`,
    ].join('\n'));

    await page.getByRole('button', { name: '12 meses', exact: true }).click();
    await expect.poll(() => page.getByRole('img', { name: 'Flujo de caja mensual' }).locator('rect').count()).toBe(24);
    // reserve over 12 months: 70 ÷ 12 × 3 = 17.5 → 18; real margin (600 − 220) ÷ 600 = 63.3 %
    await expect.poll(() => page.getByText('Reserva sugerida (3 meses gasto)').locator('xpath=..').innerText()).toMatch(/\$18\.00$/);
    await expect.poll(() => page.getByLabel('Margen', { exact: true }).inputValue()).toBe('63');
    const doce = await descargar();
    expect(doce.name).toBe('VELK-tienda-reportes-12meses.csv');
    const lineas = doce.text.split('\n');
    expect(lineas).toHaveLength(13);
    expect(lineas[1].startsWith(`${etiqueta(11)},`)).toBe(true);
    expect(lineas[4]).toBe(`${etiqueta(8)},300,100,0,0,200,300,0`);
    expect(lineas[12]).toBe(`${etiqueta(0)},200,80,40,25,80,200,65`);
  });

  it('screenshots of the reports screen in both themes', async () => {
    await page.getByRole('button', { name: '6 meses', exact: true }).click();
    await expect.poll(() => page.getByRole('img', { name: 'Flujo de caja mensual' }).locator('rect').count()).toBe(12);
    await page.screenshot({ path: join(SHOTS, 'reportes-oscuro.png'), fullPage: true, animations: 'disabled' });
    await seed('raruzu_theme', 'light');
    await page.reload({ waitUntil: 'load' });
    await nav();
    await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('light');
    // The screenshot fast-forwards the theme's background transition.
    await page.screenshot({ path: join(SHOTS, 'inicio-claro.png'), fullPage: true, animations: 'disabled' });
    await abrirReportes();
    await expect.poll(() => page.getByLabel('Margen', { exact: true }).inputValue()).toBe('60');
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('light');
    await page.screenshot({ path: join(SHOTS, 'reportes-claro.png'), fullPage: true, animations: 'disabled' });
  });

  it('home, unlocked: the profit tile, the stock at cost and the alerts cut at four names', async () => {
    await irA(page, 'Inicio');
    await expect.poll(() => page.getByText('Ganancia de hoy', { exact: true }).count()).toBe(1);
    await expect.poll(() => page.getByText('ventas \u2212 costo', { exact: true }).count()).toBe(1);
    // starting catalogue at cost (433) plus the seeded extras, which hold 2 units at 3
    await expect.poll(() => page.getByText('invertido (costo)', { exact: true }).locator('xpath=..').innerText()).toMatch(/^\$439\.00/);
    await expect.poll(() => page.getByText('Agotados', { exact: true }).locator('xpath=..').innerText())
      .toMatch(/Agotados\s*Agotado 1, Agotado 2, Agotado 3, Agotado 4 \+1$/);
    await expect.poll(() => page.getByText('Poco stock', { exact: true }).locator('xpath=..').innerText()).toMatch(/Poco stock\s*Bajo \(2\)$/);
    await page.screenshot({ path: join(SHOTS, 'inicio-desbloqueado-claro.png'), fullPage: true, animations: 'disabled' });
  });
});
