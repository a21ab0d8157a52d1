// A full disk and a read-only copies folder, made real: the data folder is a small tmpfs mounted by
// the test, filled to the last byte, and "copias" a read-only bind mount (root ignores chmod).
// The program keeps selling from memory, warns once through the storage-full path, and stores the
// sales by itself as soon as there is room again; "Respaldar ahora" says "No se pudo".
import { afterAll, beforeAll, describe, expect, it, onTestFinished } from 'vitest';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { NOMBRE_COPIA, conSesion, launchBrowser, newPage, startServe } from './harness.js';
import { waitFor } from './window-driver.js';
import { desbloquear, irA, leerStore, sembrar } from './ui-helpers.js';

// With the disk full no copy can hold the refused sale either, and the warning says just that.
const AVISO = '⚠️ No hay espacio para guardar: tus últimos cambios todavía NO están guardados (solo están en esta pantalla). Se guardarán solos en cuanto haya espacio. Libera espacio ya (borra archivos viejos) y no cierres VELK hasta entonces.';
const NO_GUARDADA = '⚠️ La venta NO está guardada todavía: no hay espacio en el disco. Se guardará sola en cuanto haya espacio; no cierres VELK.';

const montar = (args) => execFileSync('mount', args, { stdio: 'pipe' });
const desmontar = (dir) => { try { execFileSync('umount', ['-l', dir], { stdio: 'pipe' }); } catch { /* not mounted */ } };

// Mounting needs root (or CAP_SYS_ADMIN); without it the test says so and is skipped.
function puedeMontar() {
  const prueba = mkdtempSync(join(tmpdir(), 'velk-montaje-'));
  try {
    montar(['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', prueba]);
    desmontar(prueba);
    return null;
  } catch (e) {
    return String(e.stderr || e.message).trim();
  } finally {
    rmSync(prueba, { recursive: true, force: true });
  }
}
const sinMontaje = puedeMontar();
if (sinMontaje) console.warn(`disk-full tests skipped: mount is not permitted here (${sinMontaje})`);

/** Fills the file system at `dir` until a write fails; answers the filler's path. */
function llenar(dir) {
  const ruta = join(dir, 'relleno');
  const fd = openSync(ruta, 'w');
  const trozo = Buffer.alloc(64 * 1024, 7);
  try {
    for (;;) writeSync(fd, trozo);
  } catch { /* ENOSPC: full */ }
  try {
    for (;;) writeSync(fd, trozo, 0, 512);
  } catch { /* the last bytes */ }
  closeSync(fd);
  return ruta;
}

// A catalogue whose stock changes are large writes (one product carries a ~1 MB photo).
const PRODUCTOS = [
  { id: 1700000000001, name: 'Blusa llena', cat: 'Tops', emoji: '👚', cost: 5, price: 10,
    img: `data:image/jpeg;base64,${'A'.repeat(1024 * 1024)}`,
    variants: [{ talla: 'M', color: 'Negro', stock: 50 }] },
  { id: 1700000000002, name: 'Falda llena', cat: 'Tops', emoji: '👗', cost: 5, price: 12,
    variants: [{ talla: 'S', color: 'Rojo', stock: 50 }] },
];

async function vender(page, nombre) {
  const tile = page.locator('.vender-tile').filter({ hasText: nombre });
  try {
    await tile.waitFor({ timeout: 20000 });
  } catch (e) {
    // Say what the screen showed instead, so a missing tile is told apart from a slow one.
    const vistos = await page.locator('.vender-tile').allInnerTexts().catch(() => []);
    throw new Error(`the tile "${nombre}" never appeared; the screen shows ${JSON.stringify(vistos)} and says ${
      JSON.stringify((await page.locator('main').innerText().catch(() => '')).slice(0, 300))}`, { cause: e });
  }
  await tile.click();
  await page.getByRole('dialog').locator('button:not([disabled])').filter({ hasText: 'disp.' }).first().click();
  await page.getByRole('button', { name: 'Cerrar' }).click();
  await page.getByRole('button', { name: /^Cobrar \$/ }).click();
  // A sale the disk refused is never called stored.
  const dicho = await page.getByText(/^(¡Venta registrada!|⚠️ La venta NO está guardada todavía.*)$/).textContent();
  await page.getByRole('button', { name: 'Nueva venta' }).click();
  return dicho;
}

const stockDe = (store, id) => store.raruzu_productos.find((p) => p.id === id).variants[0].stock;

describe.skipIf(sinMontaje)('full disk and a read-only copies folder', () => {
  let base;
  let datos;
  let copias;
  let browser;
  let srv;
  let page;
  const alertas = [];

  beforeAll(async () => {
    base = mkdtempSync(join(tmpdir(), 'velk-lleno-'));
    datos = join(base, 'datos');
    mkdirSync(datos);
    montar(['-t', 'tmpfs', '-o', 'size=8m,mode=0755', 'tmpfs', datos]);
    copias = join(datos, 'com.velk.raruzu', 'copias');
    browser = await launchBrowser();

    // First run: the shell's own writes, then the catalogue; a clean stop leaves no write-ahead
    // log behind, so the next run has no spare room inside its files.
    const primero = await startServe({ dataDir: datos });
    const p = await newPage(browser, primero.url);
    await p.waitForFunction(() => window.velkHost.invoke('store_load', {}).then((m) => m.claves.some((c) => c.k === 'raruzu_ventas')));
    await sembrar(p, { raruzu_productos: JSON.stringify(PRODUCTOS) });
    await p.context().close();
    await primero.stop();

    srv = await startServe({ dataDir: datos });
    page = await newPage(browser, srv.url);
    page.on('dialog', (d) => { alertas.push(d.message()); d.accept().catch(() => {}); });
    await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
    // The start's own snapshot (some seconds after the shell appears) is written before the disk
    // fills.
    await waitFor(() => existsSync(copias) && readdirSync(copias).some((n) => NOMBRE_COPIA.test(n)), 'the start\'s snapshot', 30000);
    await page.evaluate(() => { window.__mismaPagina = true; });
  }, 120000);

  afterAll(async () => {
    if (copias) desmontar(copias);
    await browser?.close();
    await srv?.stop();
    if (datos) desmontar(datos);
    if (base) rmSync(base, { recursive: true, force: true });
  });

  it('keeps selling on a full disk, warns once, and stores the sales by itself once space returns', async () => {
    const relleno = llenar(datos);
    // The next test needs the room back even when this one fails.
    onTestFinished(() => rmSync(relleno, { force: true }));
    await irA(page, 'Vender');
    expect(await vender(page, 'Blusa llena')).toBe(NO_GUARDADA);
    expect(await vender(page, 'Falda llena')).toBe(NO_GUARDADA);
    expect(alertas).toEqual([AVISO]);
    // Nothing of the two sales reached the disk yet.
    const lleno = await leerStore(page);
    expect(lleno.raruzu_ventas).toEqual([]);
    expect(stockDe(lleno, PRODUCTOS[0].id)).toBe(50);
    expect(stockDe(lleno, PRODUCTOS[1].id)).toBe(50);

    rmSync(relleno);
    await expect.poll(async () => {
      const s = await leerStore(page);
      return [s.raruzu_ventas.length, stockDe(s, PRODUCTOS[0].id), stockDe(s, PRODUCTOS[1].id)];
    }, { timeout: 15000, interval: 500 }).toEqual([2, 49, 49]);
    // Stored without a reload or any other action.
    expect(await page.evaluate(() => window.__mismaPagina)).toBe(true);
    expect(alertas).toEqual([AVISO]);
  });

  it('a read-only copies folder: "Respaldar ahora" says "No se pudo" while selling goes on', async () => {
    montar(['--bind', copias, copias]);
    montar(['-o', 'remount,ro,bind', copias]);
    await irA(page, 'Administrador');
    await desbloquear(page);
    await page.getByRole('button', { name: 'Respaldar ahora', exact: true }).click();
    await expect.poll(() => page.getByRole('status').filter({ hasText: /^(No se pudo|Copia guardada ✓)$/ }).textContent())
      .toBe('No se pudo');

    await irA(page, 'Vender');
    expect(await vender(page, 'Falda llena')).toBe('¡Venta registrada!');
    await expect.poll(async () => {
      const s = await leerStore(page);
      return [s.raruzu_ventas.length, stockDe(s, PRODUCTOS[1].id)];
    }).toEqual([3, 48]);
    desmontar(copias);
  });

  it('a sale the full disk refused, then the program killed: the next page of the address stores it, once, and says so', async () => {
    const relleno = llenar(datos);
    onTestFinished(() => rmSync(relleno, { force: true }));
    await irA(page, 'Vender');
    expect(await vender(page, 'Falda llena')).toBe(NO_GUARDADA);
    const [pendiente] = await page.evaluate(() => JSON.parse(localStorage.getItem('velk-ventas-pendientes')));
    expect(pendiente.estado).toBe('por_guardar');
    const nro = String(pendiente.id).slice(-5);

    process.kill(srv.process.pid, 'SIGKILL');
    await srv.stop();
    rmSync(relleno);
    srv = await startServe({ dataDir: datos, port: Number(new URL(srv.url).port) });
    await page.getByText('VELK se reinició:', { exact: false }).waitFor({ timeout: 15000 });
    // The cashier opens the program's new address in this browser: the tab comes back onto it,
    // stores the sale it kept, and says so.
    await conSesion(page.context(), srv.url);
    const aviso = page.getByRole('alertdialog', { name: 'VELK se cerró mientras cobrabas. Así quedó:' });
    await aviso.getByText(`La venta #${nro} sí quedó guardada.`, { exact: true }).waitFor({ timeout: 20000 });
    const s = await leerStore(page);
    expect(s.raruzu_ventas.filter((v) => v.id === pendiente.id)).toHaveLength(1);
    expect([s.raruzu_ventas.length, stockDe(s, PRODUCTOS[1].id)]).toEqual([4, 47]);
    await aviso.getByRole('button', { name: 'Entendido' }).click();
    expect(await page.evaluate(() => localStorage.getItem('velk-ventas-pendientes'))).toBeNull();
  });
});

describe.skipIf(sinMontaje)('a disk already full at the first start', () => {
  it('opens no empty shop: it names why, and nothing is sold into nowhere', async () => {
    const base = mkdtempSync(join(tmpdir(), 'velk-lleno-inicio-'));
    montar(['-t', 'tmpfs', '-o', 'size=1m,mode=0755', 'tmpfs', base]);
    let srv;
    let browser;
    try {
      llenar(base);
      srv = await startServe({ dataDir: base });
      browser = await launchBrowser();
      const page = await newPage(browser, srv.url);
      await page.getByRole('heading', { name: 'VELK no puede abrir sus datos' }).waitFor();
      expect(await page.getByRole('navigation', { name: 'Navegación' }).count()).toBe(0);
      expect(await page.getByRole('button', { name: 'Reintentar', exact: true }).count()).toBe(1);
    } finally {
      await browser?.close();
      await srv?.stop();
      desmontar(base);
      rmSync(base, { recursive: true, force: true });
    }
  });
});
