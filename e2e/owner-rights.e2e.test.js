// The owner's rights held by the host, in serve mode with Chromium: whoever has the page's console
// (any browser user of serve mode) gets from the host what the cashier's screens need and nothing
// of the owner's, whatever the page's screens are made to show. Each attack is made from the
// console of a page that never proved the PIN, as it would be made at the counter.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { NOMBRE_COPIA, launchBrowser, newPage, startServe } from './harness.js';
import { PIN_INICIAL, PIN_PRUEBA, abrirDueno, desbloquear, irA, leerStore, sembrar } from './ui-helpers.js';

const AHORA = Date.now();
const GASTOS = [{ id: AHORA, ts: AHORA, desc: 'Alquiler del local', monto: 300, method: 'efectivo' }];
const VENTAS = [{ id: 1700000000201, ts: 1700000000201, total: 38, cost: 16, method: 'efectivo', items: [] }];
const LIBROS = {
  raruzu_gastos: JSON.stringify(GASTOS),
  raruzu_gastosfijos: JSON.stringify([{ id: 1, desc: 'Sueldo de la vendedora', monto: 250 }]),
  raruzu_cierres: JSON.stringify([{ id: 1700000000301, ts: 1700000000301, total: 38 }]),
  raruzu_finanzas: JSON.stringify({ margenManual: 45, semaforo: { amarillo: 25, verde: 40 } }),
};
const CABEZA = '{"app":"raruzu","ver":1,"ts":1,"data":{';

/** A command from the page's console: its answer, or { estado, error } when the host refused it. */
const desdeConsola = (page, command, args = {}) => page.evaluate(([c, a]) => window.velkHost.invoke(c, a).then(
  (r) => ({ r }), (e) => ({ estado: e.estado, error: String(e.message) })), [command, args]);

let srv;
let browser;
let page;
let copias;

beforeAll(async () => {
  srv = await startServe();
  copias = join(srv.dataHome, 'com.velk.raruzu', 'copias');
  browser = await launchBrowser();
  page = await newPage(browser, srv.url);
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await srv?.stop();
});

describe("a console without the owner's PIN", () => {
  it('cannot take the raw export before any PIN exists: it needs the initial PIN, as the screens do', async () => {
    const exportar = { nombre: 'VELK-tienda-respaldo.json', indent: 2, cabecera: { app: 'VELK Raruzu' } };
    expect(await desdeConsola(page, 'pin_state')).toEqual({ r: { inicial: true, espera: 0, desbloqueada: false } });
    expect(await desdeConsola(page, 'export_prepare', exportar)).toMatchObject({ estado: 401 });
    expect(await desdeConsola(page, 'pin_check', { pin: PIN_INICIAL })).toEqual({ r: { ok: true, espera: 0 } });
    expect((await desdeConsola(page, 'export_prepare', exportar)).r).toMatchObject({ nombre: exportar.nombre });
    await desdeConsola(page, 'pin_lock');
  });

  describe('in a shop with its PIN, sales, books and copies', () => {
    beforeAll(async () => {
      // The owner sets the shop up, and leaves; the page is loaded again (a new page, no session).
      await sembrar(page, { raruzu_ventas: JSON.stringify(VENTAS), ...LIBROS });
      expect((await desdeConsola(page, 'pin_set', { pin: PIN_PRUEBA })).r).toEqual({ ok: true, espera: 0 });
      for (const name of ['velk-tienda-20250301-100000.json.br', 'velk-tienda-20250302-100000.json.br']) {
        expect((await desdeConsola(page, 'backup_snapshot', { name, head: CABEZA })).r).toMatchObject({ escrita: true });
      }
      await page.reload({ waitUntil: 'load' });
      await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
      expect((await desdeConsola(page, 'pin_state')).r).toMatchObject({ inicial: false, desbloqueada: false });
    });

    it("opens no owner's screen by calling the shell's unlock callback", async () => {
      await irA(page, 'Gastos');
      await page.getByPlaceholder('••••', { exact: true }).waitFor();
      // The callback the PIN card runs once the PIN is right, found through React's own fields.
      const llamada = await page.evaluate(async () => {
        const campo = document.querySelector('input[aria-label="PIN"]');
        const fibra = Object.keys(campo).find((k) => k.startsWith('__reactFiber$'));
        for (let f = campo[fibra]; f; f = f.return) {
          const props = f.memoizedProps;
          if (props && typeof props.onUnlock === 'function') {
            await props.onUnlock();
            // Two frames: whatever the callback changed is on screen.
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            return 'llamada';
          }
        }
        return 'no encontrada';
      });
      expect(llamada).toBe('llamada');
      await expect.poll(() => page.getByText('💸 Gasto del mes (puntual)').count()).toBe(0);
      expect(await page.getByPlaceholder('••••', { exact: true }).isVisible()).toBe(true);
      expect((await desdeConsola(page, 'pin_state')).r.desbloqueada).toBe(false);
      expect(await desdeConsola(page, 'store_rows', { key: 'raruzu_gastos', from: 0, count: 10 })).toMatchObject({ estado: 401 });
    });

    it('cannot wipe the sales or the expenses with store_write', async () => {
      const ventas = await desdeConsola(page, 'store_load', { claves: ['raruzu_ventas'] });
      const version = ventas.r.claves[0].v;
      for (const ops of [
        [{ op: 'set', key: 'raruzu_ventas', text: '[]' }],
        [{ op: 'splice', key: 'raruzu_ventas', base: version, at: 0, remove: 1, rows: [] }],
        [{ op: 'del', key: 'raruzu_gastos' }],
        [{ op: 'set', key: 'raruzu_gastos', text: '[]' }],
        [{ op: 'set', key: 'raruzu_theme', text: '"light"' }, { op: 'del', key: 'raruzu_cierres' }],
      ]) {
        expect(await desdeConsola(page, 'store_write', { ops })).toMatchObject({ estado: 401 });
      }
      expect(await desdeConsola(page, 'store_import', { textos: { raruzu_ventas: '[]', raruzu_gastos: '[]' } }))
        .toMatchObject({ estado: 401 });
    });

    it('cannot delete the automatic copies, plant a forged one, or put its own texts in one', async () => {
      const antes = readdirSync(copias).filter((n) => NOMBRE_COPIA.test(n)).sort();
      expect(antes.length).toBeGreaterThanOrEqual(2);
      const lista = (await desdeConsola(page, 'backup_list')).r;
      for (const name of lista) expect(await desdeConsola(page, 'backup_delete', { name })).toMatchObject({ estado: 401 });
      const falsa = JSON.stringify({ app: 'raruzu', ver: 1, ts: 1, data: { raruzu_ventas: '[]', raruzu_gastos: '[]' } });
      expect(await desdeConsola(page, 'backup_write', { name: 'velk-tienda-20991231-235959.json', contents: falsa }))
        .toMatchObject({ estado: 401 });
      expect(await desdeConsola(page, 'backup_snapshot',
        { name: 'velk-tienda-20991231-235958.json.br', head: CABEZA, extra: { raruzu_ventas: '[]' } })).toMatchObject({ estado: 401 });
      expect(existsSync(join(copias, 'velk-tienda-20991231-235959.json'))).toBe(false);
      expect(readdirSync(copias).filter((n) => NOMBRE_COPIA.test(n)).sort()).toEqual(antes);
    });

    it('is told the expenses, fixed costs, closings and finance settings are there, never what they hold', async () => {
      const { r } = await desdeConsola(page, 'store_load');
      const claves = Object.fromEntries(r.claves.map((c) => [c.k, c]));
      for (const k of Object.keys(LIBROS)) {
        expect(claves[k]).toEqual({ k, v: expect.any(Number), oculta: true });
        expect(await desdeConsola(page, 'store_rows', { key: k, from: 0, count: 10 })).toMatchObject({ estado: 401 });
      }
      // What the cashier's screens need is there: the sales and the catalogue with its costs.
      expect(claves.raruzu_ventas.f).toEqual(VENTAS);
      expect(claves.raruzu_productos.f.every((p) => typeof p.cost === 'number')).toBe(true);
      const copia = await desdeConsola(page, 'backup_read', { name: readdirSync(copias).find((n) => NOMBRE_COPIA.test(n)) });
      expect(copia).toMatchObject({ estado: 401 });
    });

    it('leaves the owner, once the PIN is typed, everything as it was', async () => {
      await irA(page, 'Gastos');
      await desbloquear(page);
      await page.getByText('Sueldo de la vendedora').first().waitFor();
      await abrirDueno(page);
      const s = await leerStore(page);
      expect(s.raruzu_ventas).toEqual(VENTAS);
      for (const [k, t] of Object.entries(LIBROS)) expect(s[k]).toEqual(JSON.parse(t));
    });
  });
});
