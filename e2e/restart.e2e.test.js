// A tab left open while serve mode restarts on the same address: the restarted program knows
// neither the tab's session nor its secret. The tab says so before the cashier can charge, never
// confirms a sale nor calls the disk full, and reloads itself onto the program once the browser
// holds its new session. A sale sent while the program was stopped, and then killed, is known to
// the next page of the address, which tells the cashier it was not stored.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { conSesion, launchBrowser, newPage, puertoLibre, startServe } from './harness.js';
import { irA, leerStore, sembrar } from './ui-helpers.js';

const REINICIADO = 'VELK se reinició: esta página ya no puede guardar nada, así que no cobres aquí.';
const LLENO = /no hay espacio/;
const ESPERANDO = 'VELK no responde. Esperando confirmación de la venta…';
const SIN_SABER = 'No la cobres otra vez: en cuanto VELK responda te dirá si quedó guardada.';

const PRODUCTOS = [{ id: 1700000000001, name: 'Blusa reinicio', cat: 'Tops', emoji: '👚', cost: 5, price: 10,
  variants: [{ talla: 'M', color: 'Negro', stock: 9 }] }];

let browser;
beforeAll(async () => { browser = await launchBrowser(); });
afterAll(async () => { await browser?.close(); });

/** A data folder with the test's catalogue, served on a port of its own; the tab at the sale screen. */
async function tiendaAbierta() {
  const dir = mkdtempSync(join(tmpdir(), 'velk-reinicio-'));
  const port = await puertoLibre();
  const srv = await startServe({ dataDir: dir, port });
  const page = await newPage(browser, srv.url);
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
  await sembrar(page, { raruzu_productos: JSON.stringify(PRODUCTOS) });
  await page.reload({ waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
  await irA(page, 'Vender');
  await page.locator('.vender-tile').filter({ hasText: 'Blusa reinicio' }).click();
  await page.getByRole('dialog').getByRole('button', { name: /^M/ }).click();
  await page.getByRole('button', { name: 'Cerrar' }).click();
  return { dir, port, srv, page };
}

describe('a tab left open across a restart on the same address', () => {
  it.each([
    ['killed', (srv) => { process.kill(srv.process.pid, 'SIGKILL'); return srv.stop(); }],
    ['stopped gracefully', (srv) => srv.stop()],
  ])('the program %s and started again: the tab says so before "Cobrar", stores nothing, and comes back by itself', async (_, parar) => {
    const { dir, port, srv, page } = await tiendaAbierta();
    let nuevo;
    try {
      await parar(srv);
      nuevo = await startServe({ dataDir: dir, port });
      // Said before the cashier charges: the heartbeat meets the restarted program within seconds.
      await page.getByText(REINICIADO, { exact: false }).waitFor({ timeout: 15000 });
      // "Cobrar" pressed anyway (the notice covers it; the button is pressed from under it).
      await page.getByRole('button', { name: /^Cobrar \$/ }).dispatchEvent('click');
      await page.getByText('VELK se reinició: la venta NO se guardó', { exact: false }).waitFor();
      expect(await page.getByText('¡Venta registrada!', { exact: true }).count()).toBe(0);
      expect(await page.getByText(LLENO).count()).toBe(0);
      expect(await page.getByText(/^🧾 Carrito · 1/).count()).toBe(1);

      // The cashier opens the program's new address in this browser: the tab reloads itself onto
      // it, and has nothing to tell of a sale it knew was not stored.
      await conSesion(page.context(), nuevo.url);
      await page.getByRole('navigation', { name: 'Navegación' }).waitFor({ timeout: 15000 });
      await expect.poll(() => page.getByText(REINICIADO, { exact: false }).count(), { timeout: 10000 }).toBe(0);
      expect((await leerStore(page)).raruzu_ventas).toEqual([]);
      expect(await page.getByTestId('venta-abierta').count()).toBe(0);
    } finally {
      await page.context().close();
      await nuevo?.stop();
      await srv.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }, 90000);

  it('a sale sent to a stopped program that is then killed: the next page of the address says it was not stored', async () => {
    const { dir, port, srv, page } = await tiendaAbierta();
    let nuevo;
    try {
      process.kill(srv.process.pid, 'SIGSTOP');
      await page.getByRole('button', { name: /^Cobrar \$/ }).click();
      await page.getByText(ESPERANDO, { exact: true }).waitFor({ timeout: 20000 });
      process.kill(srv.process.pid, 'SIGKILL');
      await page.getByText(SIN_SABER, { exact: false }).waitFor({ timeout: 15000 });
      await srv.stop();
      const id = await page.evaluate(() => JSON.parse(localStorage.getItem('velk-ventas-pendientes'))[0].id);
      const nro = String(id).slice(-5);

      nuevo = await startServe({ dataDir: dir, port });
      // The old tab never stays on "en cuanto VELK responda": it says the program restarted.
      await page.getByText(REINICIADO, { exact: false }).waitFor({ timeout: 15000 });
      expect(await page.getByText(SIN_SABER, { exact: false }).isVisible()).toBe(false);
      // The cashier closes it and opens the new address in the same browser.
      const context = page.context();
      await page.close();
      await conSesion(context, nuevo.url);
      const otra = await context.newPage();
      await otra.goto(nuevo.url, { waitUntil: 'load' });
      const aviso = otra.getByRole('alertdialog', { name: 'VELK se cerró mientras cobrabas. Así quedó:' });
      await aviso.getByText(`La venta #${nro} no se guardó: puedes cobrarla de nuevo.`, { exact: true }).waitFor({ timeout: 15000 });
      expect((await leerStore(otra)).raruzu_ventas).toEqual([]);
      await aviso.getByRole('button', { name: 'Entendido' }).click();
      await aviso.waitFor({ state: 'detached' });
      // Told once: the next start says nothing more of it.
      await otra.reload({ waitUntil: 'load' });
      await otra.getByRole('navigation', { name: 'Navegación' }).waitFor();
      expect(await otra.getByTestId('venta-abierta').count()).toBe(0);
      await context.close();
    } finally {
      try { process.kill(srv.process.pid, 'SIGKILL'); } catch { /* gone */ }
      await nuevo?.stop();
      await srv.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }, 90000);
});
