// A confirmed sale survives the host being killed. Rounds of: start serve mode on one data folder,
// sell through the sale screen (a stock edit in Inventario now and then), SIGKILL the host at a
// chosen moment (right after a confirmation, during a snapshot write, in the middle of a burst),
// then start again and check that the store loads, that every sale whose "¡Venta registrada!" was
// seen is stored with its stock change, and that every snapshot in "copias" is whole. Then a sale
// whose answer is lost, before and after the host stored it: the cashier is told the truth.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { conSesion, launchBrowser, leerCopia, newPage, startServe } from './harness.js';
import { desbloquear, esperarArranqueGuardado, irA, leerStore, sembrar } from './ui-helpers.js';

const RONDAS = 8;
const STOCK = 400;
// Sold through the sale screen; the stock edits go to EDITADO only, so the stock of the sold
// products tells whether each stored sale took its units away.
const VENDIDOS = ['Blusa crash', 'Jean crash', 'Vestido crash'];
const EDITADO = 'Gorra crash';
const TALLAS = ['S', 'M', 'L'];

function catalogo() {
  return [...VENDIDOS, EDITADO].map((name, i) => ({
    id: 1700000000000 + i, name, cat: 'Tops', emoji: '👕', cost: 5, price: 10 + i,
    variants: TALLAS.map((talla) => ({ talla, color: 'Negro', stock: STOCK })),
  }));
}

// A sales history of a few megabytes, so that a snapshot takes long enough to be killed midway.
function historia() {
  return Array.from({ length: 6000 }, (_, i) => ({
    id: 1600000000000 + i, ts: 1600000000000 + i, items: [{ productId: 1, talla: 'S', color: 'Negro',
      name: `Prenda histórica ${i} (S · Negro)`, qty: 1, price: 10, cost: 5 }],
    total: 10, cost: 5, method: 'efectivo', pagos: null, origen: 'Raruzu', subtotal: 10, descuento: 0, iva: 0, empaque: 0,
    bcv: 92.47,
  })).reverse();
}

let browser;
let dataDir;
const copiasDir = () => join(dataDir, 'com.velk.raruzu', 'copias');
const azar = (a, b) => a + Math.floor(Math.random() * (b - a + 1));
const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'velk-crash-'));
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

/**
 * Sells one unit of a random size of a random sold product. A sale's id is the moment of "Cobrar",
 * so a confirmed sale is known by its product, size and the time window around it.
 */
async function vender(page, confirmadas, estado) {
  const nombre = VENDIDOS[azar(0, VENDIDOS.length - 1)];
  const talla = TALLAS[azar(0, TALLAS.length - 1)];
  await page.locator('.vender-tile').filter({ hasText: nombre }).click();
  await page.getByRole('dialog').getByRole('button', { name: new RegExp(`^${talla}`) }).click();
  await page.getByRole('button', { name: 'Cerrar' }).click();
  const desde = Date.now() - 5;
  await page.getByRole('button', { name: /^Cobrar \$/ }).click();
  await page.getByText('¡Venta registrada!').waitFor();
  // Seen after the kill, a confirmation would only say the page kept the sale in memory.
  if (estado.muerto) return;
  confirmadas.push({ nombre, talla, desde, hasta: Date.now() + 5 });
  await page.getByRole('button', { name: 'Nueva venta' }).click();
}

/** The sales left open that the page's own start was told of (its first "sale_status" answer). */
const abiertasDelArranque = (page) => page.waitForResponse((r) => r.url().endsWith('/__velk/invoke')
  && r.request().headers()['x-velk-comando'] === 'sale_status').then((r) => r.json()).then((r) => r.ventas);

/** A fresh page at `url`, with what its start was told of the sales left open. */
async function abrirConAbiertas(url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await conSesion(context, url);
  const page = await context.newPage();
  const [abiertas] = await Promise.all([abiertasDelArranque(page), page.goto(url, { waitUntil: 'load' })]);
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
  return { page, abiertas };
}

const esLaVenta = (c) => (v) => v.id >= c.desde && v.id <= c.hasta
  && v.items?.[0]?.name === `${c.nombre} (${c.talla} · Negro)`;

/** Every stored sale of the sold products, as units per product and size. */
function unidadesVendidas(ventas) {
  const u = new Map();
  for (const v of ventas) {
    for (const it of v.items || []) {
      const k = `${it.productId}|${it.talla}`;
      u.set(k, (u.get(k) || 0) + it.qty);
    }
  }
  return u;
}

function comprobarCopias() {
  let n = 0;
  let nombres = [];
  try { nombres = readdirSync(copiasDir()); } catch { return 0; }
  for (const nombre of nombres.filter((x) => x.startsWith('velk-tienda-'))) {
    const doc = leerCopia(join(copiasDir(), nombre));
    expect([doc.app, doc.ver, typeof doc.ts, typeof doc.data], nombre).toEqual(['raruzu', 1, 'number', 'object']);
    for (const t of Object.values(doc.data)) expect(typeof t).toBe('string');
    JSON.parse(doc.data.raruzu_ventas);
    n++;
  }
  return n;
}

/**
 * After a kill, the start tells how each sale the page had not settled ended: each "stored" is a
 * stored sale and each "not stored" is not; then the cashier reads it and goes on.
 */
async function atenderVentasAbiertas(page, ventas) {
  const abiertas = (await page.evaluate(() => window.velkHost.invoke('sale_status', {}))).ventas;
  if (abiertas.length === 0) return;
  const aviso = page.getByRole('alertdialog', { name: 'VELK se cerró mientras cobrabas. Así quedó:' });
  await aviso.waitFor();
  for (const a of abiertas) {
    expect(a.guardada, `sale ${a.id}`).toBe(ventas.some((v) => v.id === a.id));
    const nro = String(a.id).slice(-5);
    const texto = a.guardada ? `La venta #${nro} sí quedó guardada.` : `La venta #${nro} no se guardó: puedes cobrarla de nuevo.`;
    await aviso.getByText(texto, { exact: true }).waitFor();
  }
  await aviso.getByRole('button', { name: 'Entendido' }).click();
  await aviso.waitFor({ state: 'detached' });
}

describe('nothing confirmed is lost when the host is killed', () => {
  it(`${RONDAS} rounds of sales, stock edits and snapshots, each ended by SIGKILL`, async () => {
    const confirmadas = [];
    const stats = { copias: 0 };
    const ids = catalogo().map((p) => p.id);
    for (let ronda = 0; ronda < RONDAS; ronda++) {
      const srv = await startServe({ dataDir });
      const page = await newPage(browser, srv.url);
      await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
      const store = await leerStore(page);

      if (ronda === 0) {
        // First start: wait for the shell's own writes, then put in the test catalogue and history.
        await esperarArranqueGuardado(page);
        await sembrar(page, { raruzu_productos: JSON.stringify(catalogo()), raruzu_ventas: JSON.stringify(historia()) });
        await page.reload({ waitUntil: 'load' });
        await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
      } else {
        // After a kill: the store loads, every confirmed sale is there, and its units are gone.
        expect(Array.isArray(store.raruzu_ventas)).toBe(true);
        const perdidas = confirmadas.filter((c) => !store.raruzu_ventas.some(esLaVenta(c)));
        expect(perdidas, `confirmed sales missing after round ${ronda}`).toEqual([]);
        const vendidas = unidadesVendidas(store.raruzu_ventas.filter((v) => v.id >= 1700000000000));
        for (const p of store.raruzu_productos.filter((x) => ids.includes(x.id) && x.name !== EDITADO)) {
          for (const v of p.variants) {
            // A stored sale whose stock change was lost would leave more than this.
            expect(v.stock, `${p.name} ${v.talla}`).toBeLessThanOrEqual(STOCK - (vendidas.get(`${p.id}|${v.talla}`) || 0));
          }
        }
        stats.copias += comprobarCopias();
        await atenderVentasAbiertas(page, store.raruzu_ventas);
      }

      await irA(page, 'Vender');
      const modo = ronda % 4;
      const ventas = azar(2, 4);
      let matar = null;
      const estado = { muerto: false };
      if (modo === 2) matar = esperar(azar(300, 2500)); // somewhere in the middle of the burst
      const burst = (async () => {
        for (let i = 0; i < ventas; i++) {
          await vender(page, confirmadas, estado);
          if (i === 0 && ronda % 2 === 1) {
            await irA(page, 'Inventario');
            await desbloquear(page);
            const fila = page.getByTestId('producto').filter({ hasText: EDITADO });
            await fila.getByRole('button', { name: 'Tallas ▾' }).click();
            await fila.getByRole('button', { name: 'Sumar M · Negro' }).click();
            await irA(page, 'Vender');
          }
        }
      })();
      if (modo === 2) await Promise.race([matar, burst.catch(() => {})]);
      else await burst;
      // modo 0: right after the last confirmation; modo 1 and 3: while the snapshot scheduled by
      // the last writes (4 s after them) is being written.
      if (modo === 1 || modo === 3) await esperar(azar(3900, 4400));
      estado.muerto = true;
      process.kill(srv.process.pid, 'SIGKILL');
      await page.context().close().catch(() => {});
      await burst.catch(() => {});
      await srv.stop();
    }
    // The last start: everything confirmed is still there.
    const srv = await startServe({ dataDir });
    const page = await newPage(browser, srv.url);
    await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
    const store = await leerStore(page);
    expect(confirmadas.filter((c) => !store.raruzu_ventas.some(esLaVenta(c)))).toEqual([]);
    stats.copias += comprobarCopias();
    await atenderVentasAbiertas(page, store.raruzu_ventas);
    await page.context().close();
    await srv.stop();
    expect(confirmadas.length).toBeGreaterThanOrEqual(RONDAS);
    expect(stats.copias).toBeGreaterThan(0);
  }, 240000);
});

describe('a sale whose answer is lost is told truthfully', () => {
  /** One unit of the first product in stock, in the cart of the sale screen. */
  async function alCarrito(page) {
    await irA(page, 'Vender');
    await page.locator('.vender-tile:not([disabled])').first().click();
    await page.getByRole('dialog').locator('button:not([disabled])').filter({ hasText: 'disp.' }).first().click();
    await page.getByRole('button', { name: 'Cerrar' }).click();
  }
  const totalStock = (productos) => productos.reduce((s, p) => s + p.variants.reduce((t, v) => t + v.stock, 0), 0);
  const SIN_SABER = 'Se perdió la conexión con VELK antes de su respuesta: VELK todavía no sabe si la venta se guardó.';

  it('the host killed before "Cobrar": VELK says it does not know yet, the cart stays, nothing is stored', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'velk-sin-host-'));
    try {
      let srv = await startServe({ dataDir: dir });
      const page = await newPage(browser, srv.url);
      await alCarrito(page);
      // Everything the start wrote is stored; then the host goes.
      await esperarArranqueGuardado(page);
      process.kill(srv.process.pid, 'SIGKILL');
      await srv.stop();
      await page.getByRole('button', { name: /^Cobrar \$/ }).click();
      await page.getByText(SIN_SABER, { exact: false }).waitFor({ timeout: 15000 });
      expect(await page.getByText('¡Venta registrada!', { exact: true }).count()).toBe(0);
      expect(await page.getByText(/^🧾 Carrito · 1/).count()).toBe(1);
      await page.context().close();

      srv = await startServe({ dataDir: dir });
      const { page: otra, abiertas } = await abrirConAbiertas(srv.url);
      const store = await leerStore(otra);
      expect(store.raruzu_ventas).toEqual([]);
      // The sale never reached the host: the start was told of none, and shows none.
      expect(abiertas).toEqual([]);
      expect(await otra.getByTestId('venta-abierta').count()).toBe(0);
      await otra.context().close();
      await srv.stop();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 60000);

  it('the host stopped after storing the sale and before answering: the next start says it was stored, nothing twice', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'velk-sin-respuesta-'));
    try {
      let srv = await startServe({ dataDir: dir, env: { VELK_TEST_STOP_AFTER: 'sale_record' } });
      const page = await newPage(browser, srv.url);
      await alCarrito(page);
      await esperarArranqueGuardado(page);
      const antes = await leerStore(page);
      await page.getByRole('button', { name: /^Cobrar \$/ }).click();
      await page.getByText(SIN_SABER, { exact: false }).waitFor({ timeout: 15000 });
      expect(await page.getByText('¡Venta registrada!', { exact: true }).count()).toBe(0);
      expect(await page.getByText(/^🧾 Carrito · 1/).count()).toBe(1);
      // It stopped where it was told to: right after storing the sale.
      const fin = srv.process.exitCode ?? await new Promise((ok) => srv.process.once('exit', ok));
      expect(fin).toBe(86);
      await page.context().close();
      await srv.stop();

      srv = await startServe({ dataDir: dir });
      const otra = await newPage(browser, srv.url);
      const store = await leerStore(otra);
      expect(store.raruzu_ventas).toHaveLength(1);
      expect(totalStock(store.raruzu_productos)).toBe(totalStock(antes.raruzu_productos) - 1);
      const nro = String(store.raruzu_ventas[0].id).slice(-5);
      const aviso = otra.getByRole('alertdialog', { name: 'VELK se cerró mientras cobrabas. Así quedó:' });
      await aviso.getByText(`La venta #${nro} sí quedó guardada.`, { exact: true }).waitFor();
      await aviso.getByRole('button', { name: 'Entendido' }).click();
      await aviso.waitFor({ state: 'detached' });
      // Told once: the next start says nothing more of it.
      await expect.poll(() => otra.evaluate(() => window.velkHost.invoke('sale_status', {}))).toEqual({ ventas: [] });
      const [abiertas] = await Promise.all([abiertasDelArranque(otra), otra.reload({ waitUntil: 'load' })]);
      await otra.getByRole('navigation', { name: 'Navegación' }).waitFor();
      expect(abiertas).toEqual([]);
      expect(await otra.getByTestId('venta-abierta').count()).toBe(0);
      expect((await leerStore(otra)).raruzu_ventas).toHaveLength(1);
      await otra.context().close();
      await srv.stop();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 60000);
});
