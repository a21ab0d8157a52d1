// A typical sale end to end in serve mode: scan, pick two sizes, split the payment, charge, check
// what the store holds, then print the receipt into the print area.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, launchBrowser, startServe, conSesion } from './harness.js';
import { irA, leerStore } from './ui-helpers.js';

let srv;
let browser;
let page;

beforeAll(async () => {
  srv = await startServe();
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await conSesion(context, srv.url);
  page = await context.newPage();
  // The real print dialog would block the page: count the calls instead.
  await page.addInitScript(() => {
    window.__impresiones = 0;
    window.print = () => { window.__impresiones += 1; };
  });
  await page.goto(srv.url, { waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await srv?.stop();
});

describe('a sale in serve mode', () => {
  let antes;
  let despues;

  it('scans the shoe, picks two sizes and charges a split payment', async () => {
    await irA(page, 'Vender');
    const buscar = page.getByPlaceholder('🔍 Buscar por nombre o escanear código…');
    await buscar.fill('7591234017');
    await buscar.press('Enter');
    await expect.poll(() => buscar.inputValue()).toBe('');
    const picker = page.getByRole('dialog', { name: 'Zapato deportivo' });
    await picker.waitFor();
    await picker.getByRole('button', { name: /^38/ }).click();
    await picker.getByRole('button', { name: /^40/ }).click();
    await picker.getByRole('button', { name: /^40/ }).click();
    await expect.poll(() => picker.getByRole('button', { name: /^40/ }).innerText()).toMatch(/1 disp\./);
    await picker.getByRole('button', { name: 'Cerrar' }).click();
    await expect.poll(() => page.getByText(/^🧾 Carrito/).innerText()).toBe('🧾 Carrito · 3');

    await page.getByText('🧩 Pago dividido').click();
    await page.getByRole('button', { name: 'Pago Móvil' }).first().click();
    await page.getByRole('button', { name: 'Efectivo $' }).nth(1).click();
    await page.getByRole('textbox', { name: 'Monto primera forma' }).fill('20');
    await expect.poll(() => page.getByText('El resto ($94.00) con:').count()).toBe(1);

    antes = Date.now();
    await page.getByRole('button', { name: 'Cobrar $114.00' }).click();
    await page.getByText('¡Venta registrada!').waitFor();
    despues = Date.now();
    await expect.poll(() => page.getByText('3 prendas · ').innerText())
      .toBe('3 prendas · $114.00 · Pago Móvil $20.00 + Efectivo $ $94.00');
  });

  it('stores the sale at the front with its fields in order, and lowers the stock', async () => {
    await expect.poll(async () => ((await leerStore(page)).raruzu_ventas || []).length).toBe(1);
    const s = await leerStore(page);
    const v = s.raruzu_ventas[0];
    expect(Object.keys(v)).toEqual(['id', 'ts', 'items', 'total', 'cost', 'method', 'pagos', 'origen', 'subtotal',
      'descuento', 'iva', 'empaque', 'bcv']);
    expect(v.id).toBe(v.ts);
    expect(v.ts).toBeGreaterThanOrEqual(antes);
    expect(v.ts).toBeLessThanOrEqual(despues);
    expect(v.items).toEqual([
      { productId: 7, talla: '38', color: 'Negro', name: 'Zapato deportivo (38 · Negro)', qty: 1, price: 38, cost: 16 },
      { productId: 7, talla: '40', color: 'Negro', name: 'Zapato deportivo (40 · Negro)', qty: 2, price: 38, cost: 16 },
    ]);
    expect(Object.keys(v.items[0])).toEqual(['productId', 'talla', 'color', 'name', 'qty', 'price', 'cost']);
    expect(v.total).toBe(114);
    expect(v.cost).toBe(48);
    expect(v.method).toBe('mixto');
    expect(v.pagos).toEqual([{ m: 'pm', monto: 20 }, { m: 'efectivo', monto: 94 }]);
    expect(v.origen).toBe('Raruzu');
    expect([v.subtotal, v.descuento, v.iva, v.empaque, v.bcv]).toEqual([114, 0, 0, 0, 92.47]);
    const zapato = s.raruzu_productos.find((p) => p.id === 7);
    expect(zapato.variants).toEqual([
      { talla: '38', color: 'Negro', stock: 1 }, { talla: '40', color: 'Negro', stock: 1 },
      { talla: '42', color: 'Negro', stock: 1 },
    ]);
    expect(s.raruzu_productos.filter((p) => p.id !== 7).reduce((n, p) =>
      n + p.variants.reduce((m, x) => m + x.stock, 0), 0)).toBe(43);
  });

  it('prints the receipt into the print area, 76 mm wide, alone on the printed page', async () => {
    await page.getByRole('button', { name: 'Imprimir recibo' }).click();
    const recibo = page.locator('#print-root .recibo');
    await expect.poll(() => recibo.count()).toBe(1);
    await expect.poll(() => page.evaluate(() => window.__impresiones)).toBe(1);
    await expect.poll(() => page.locator('#print-root').innerText()).toContain('¡Gracias por su compra!');
    const texto = await page.locator('#print-root').innerText();
    for (const linea of ['VELK', 'Recibo de compra', 'Raruzu · Venta #', '1x Zapato deportivo (38 · Negro)', '38.00',
      '2x Zapato deportivo (40 · Negro)', '76.00', 'Subtotal', '$114.00', 'TOTAL', 'En bolívares', 'Bs 10.541.58',
      'Forma de pago (dividido):', '· Pago Móvil: $20.00', '· Efectivo $: $94.00', '¡Gracias por su compra!']) {
      expect(texto).toContain(linea);
    }
    await page.emulateMedia({ media: 'print' });
    await expect.poll(() => page.locator('#root').isVisible()).toBe(false);
    expect(await recibo.isVisible()).toBe(true);
    const caja = await recibo.boundingBox();
    expect(caja.width).toBeCloseTo((76 / 25.4) * 96, 0);
    const dir = join(ROOT, 'build', 'e2e-shots');
    mkdirSync(dir, { recursive: true });
    await recibo.screenshot({ path: join(dir, 'sell-recibo.png') });
    await page.emulateMedia({ media: 'screen' });
  });
});
