// At the counter in the real window (WebKitGTK under Xvfb, driven by WebKitWebDriver), typed as
// key events: the web view's own number fields handle "2,5" differently from Chromium's, so the
// decimal comma is proven here too, and so is the scanner landing in the search. And a sale whose
// window went away between storing it and answering: the next start tells the cashier.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startWindowSession, startXvfb, waitFor } from './window-driver.js';

let xvfb;
let win;

const texto = (sel) => win.exec('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [sel]);
const foco = () => win.exec('const a = document.activeElement; return a && (a.getAttribute("aria-label") || a.textContent.trim());');
const pulsar = (sel, contiene = '') => win.exec(`const b = [...document.querySelectorAll(arguments[0])]
  .find((e) => e.textContent.includes(arguments[1])); if (b) b.click(); return !!b;`, [sel, contiene]);

/** Key events for `teclas` to whatever has the focus, as a keyboard (or a scanner) sends them. */
function teclear(teclas) {
  const actions = [];
  for (const k of teclas) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  return win.s('POST', '/actions', { actions: [{ type: 'key', id: 'teclado', actions }] });
}
const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const BORRAR = '\uE003';

/** Focuses a field and types into it, as the cashier does. */
async function escribirEn(sel, valor) {
  await win.exec('const e = document.querySelector(arguments[0]); e.focus(); e.select && e.select();', [sel]);
  await teclear([BORRAR, ...valor]);
}

beforeAll(async () => {
  xvfb = await startXvfb();
  win = await startWindowSession({ display: xvfb.display });
  await waitFor(async () => (await win.exec("return !!document.querySelector('[data-layout]')")) === true, 'the shell', 20000);
  await pulsar('nav button', 'Vender');
  await waitFor(async () => (await win.exec("return document.querySelectorAll('.vender-tile').length")) > 0, 'the tiles');
}, 60000);

afterAll(async () => {
  await win?.stop();
  await xvfb?.stop();
});

describe('the counter in the real window', () => {
  it('Escape closes the picker and the search takes the focus back', async () => {
    await pulsar('.vender-tile', 'Jean mom fit');
    await waitFor(() => win.exec("return !!document.querySelector('[role=dialog]')"), 'the picker');
    await pulsar('.vender-variante', '28');
    await teclear([ESCAPE]);
    await waitFor(async () => !(await win.exec("return !!document.querySelector('[role=dialog]')")), 'the picker to close');
    await expect.poll(foco).toBe('Buscar');
  }, 60000);

  it('a scan typed while "+" of a line has the focus lands in the search', async () => {
    await win.exec('document.querySelector("button[aria-label=\'Agregar una\']").focus()');
    await expect.poll(foco).toBe('Agregar una');
    await teclear([...'7591234017', ENTER]);
    await waitFor(() => win.exec("const d = document.querySelector('[role=dialog]'); return d && d.textContent.includes('Zapato deportivo')"),
      'the shoe picker');
    await expect.poll(() => win.exec("return document.querySelector('input[aria-label=Buscar]').value")).toBe('');
    await expect.poll(() => texto('[aria-label=Cantidad]')).toBe('1');
    await teclear([ESCAPE]);
  }, 60000);

  it('reads "2,5" in the discount as two and a half', async () => {
    const total = () => texto('[data-testid=total]');
    await expect.poll(total).toBe('$26.00');
    await escribirEn('input[aria-label=Descuento]', '2,5');
    await expect.poll(total).toBe('$23.50');
    await expect.poll(() => win.exec("return document.body.textContent.includes('= $2.50')")).toBe(true);
    await escribirEn('input[aria-label=Descuento]', '1.234,5');
    await expect.poll(() => texto('[role=alert]')).toBe('Escríbelo sin separador de miles (ej: 1234,50).');
    await expect.poll(total).toBe('$26.00');
    await escribirEn('input[aria-label=Descuento]', '');
    await expect.poll(() => texto('[role=alert]')).toBe(null);
  }, 60000);

  it('reads "10,5" as the first part of a split and "30,5" handed over in cash', async () => {
    await win.exec("[...document.querySelectorAll('label')].find((l) => l.textContent.includes('Pago dividido')).click()");
    await escribirEn('input[aria-label="Monto primera forma"]', '10,5');
    await waitFor(() => win.exec("return document.body.textContent.includes('El resto ($15.50) con:')"), 'the rest');
    await win.exec("[...document.querySelectorAll('label')].find((l) => l.textContent.includes('Pago dividido')).click()");
    await escribirEn('input[aria-label=Recibido]', '30,5');
    await waitFor(async () => (await texto('[data-testid=vuelto]')) === 'Vuelto: $4.50 · Bs 416.12', 'the change');
  }, 60000);
});

describe('a sale the window never confirmed', () => {
  const cargar = (sesion) => sesion.execAsync(`const done = arguments[arguments.length - 1];
    window.velkHost.invoke('store_load', {}).then((r) => done(Object.fromEntries(r.claves.filter((c) => c.f).map((c) => [c.k, c.f]))),
      (e) => done({ error: String(e) }));`);
  const totalStock = (productos) => productos.reduce((s, p) => s + p.variants.reduce((t, v) => t + v.stock, 0), 0);

  it('the program stopped after storing it and before answering: the next start says it was stored, nothing twice', async () => {
    const home = mkdtempSync(join(tmpdir(), 'velk-ventana-venta-'));
    try {
      let antes;
      const primera = await startWindowSession({ display: xvfb.display, home, extraEnv: { VELK_TEST_STOP_AFTER: 'sale_record' } });
      try {
        await waitFor(async () => (await primera.exec("return !!document.querySelector('[data-layout]')")) === true, 'the shell', 20000);
        const pulsarEn = (sel, contiene = '') => primera.exec(`const b = [...document.querySelectorAll(arguments[0])]
          .find((e) => e.textContent.includes(arguments[1])); if (b) b.click(); return !!b;`, [sel, contiene]);
        await pulsarEn('nav button', 'Vender');
        await waitFor(async () => (await primera.exec("return document.querySelectorAll('.vender-tile').length")) > 0, 'the tiles');
        await pulsarEn('.vender-tile', 'Jean mom fit');
        await waitFor(() => primera.exec("return !!document.querySelector('[role=dialog]')"), 'the picker');
        await pulsarEn('.vender-variante', '28');
        await primera.exec("document.querySelector('[role=dialog] button[aria-label=Cerrar]').click()");
        // The fresh store's catalogue is written by the page at start: read once it is there.
        await expect.poll(() => cargar(primera)).toMatchObject({ raruzu_ventas: [], raruzu_productos: expect.any(Array) });
        antes = await cargar(primera);
        await expect.poll(() => primera.exec("return [...document.querySelectorAll('button')].some((e) => e.textContent.startsWith('Cobrar $'))"))
          .toBe(true);
        // The program stops at once after storing the sale, maybe before the driver hears back from the click.
        await primera.exec(`[...document.querySelectorAll('button')].find((e) => e.textContent.startsWith('Cobrar $')).click()`)
          .catch(() => {});
        // The program ends with the sale stored: the window and its page go with it.
        await waitFor(() => primera.exec('return 1').then(() => false, () => true), 'the program to stop', 20000);
      } finally {
        await primera.stop();
      }

      const segunda = await startWindowSession({ display: xvfb.display, home });
      try {
        await waitFor(() => segunda.exec(`return [...document.querySelectorAll('[data-testid=venta-abierta]')]
          .map((e) => e.textContent).join('|')`), 'the notice of the sale', 20000);
        const despues = await cargar(segunda);
        expect(despues.raruzu_ventas).toHaveLength(1);
        expect(totalStock(despues.raruzu_productos)).toBe(totalStock(antes.raruzu_productos) - 1);
        const nro = String(despues.raruzu_ventas[0].id).slice(-5);
        await expect.poll(() => segunda.exec("return document.querySelector('[data-testid=venta-abierta]').textContent"))
          .toMatch(new RegExp(`^La venta #${nro} sí quedó guardada\\.`));
      } finally {
        await segunda.stop();
      }
    } finally {
      // The web view's own helper processes may still be writing their cache as they end.
      rmSync(home, { recursive: true, force: true, maxRetries: 10 });
    }
  }, 120000);
});
