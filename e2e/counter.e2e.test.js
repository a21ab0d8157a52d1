// At the counter in Chromium (serve mode), typed with the real keyboard: decimal commas in the
// discount, the split amount, the cash handed over and the product editor's price; the scanner's
// keystrokes landing in the search whatever had the focus; Escape closing the picker.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, newPage, startServe } from './harness.js';
import { desbloquear, irA } from './ui-helpers.js';

let srv;
let browser;
let page;

const buscar = () => page.getByPlaceholder('🔍 Buscar por nombre o escanear código…');
const foco = () => page.evaluate(() => document.activeElement && (document.activeElement.getAttribute('aria-label')
  || document.activeElement.textContent.trim()));
const total = () => page.getByTestId('total').innerText();

async function teclearEn(locator, texto) {
  await locator.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  await page.keyboard.type(texto);
}

beforeAll(async () => {
  srv = await startServe();
  browser = await launchBrowser();
  page = await newPage(browser, srv.url, { width: 900, height: 600 });
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
  await irA(page, 'Vender');
});

afterAll(async () => {
  await browser?.close();
  await srv?.stop();
});

describe('the counter in Chromium', () => {
  it('Escape closes the picker and the search has the focus again', async () => {
    await page.locator('.vender-tile', { hasText: 'Jean mom fit' }).click();
    const picker = page.getByRole('dialog', { name: 'Jean mom fit' });
    await picker.getByRole('button', { name: /^28/ }).click();
    await page.keyboard.press('Escape');
    await expect.poll(() => picker.count()).toBe(0);
    await expect.poll(foco).toBe('Buscar');
  });

  it('a scan typed while "+" of a line has the focus lands in the search and opens the picker', async () => {
    await page.getByRole('button', { name: 'Agregar una' }).focus();
    await expect.poll(foco).toBe('Agregar una');
    await page.keyboard.type('7591234017');
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'Zapato deportivo' }).waitFor();
    await expect.poll(() => buscar().inputValue()).toBe('');
    await expect.poll(() => page.getByLabel('Cantidad').first().innerText()).toBe('1');
    await page.keyboard.press('Escape');
  });

  it('reads "2,5" in the discount as two and a half, and "1.234,5" as a refusal', async () => {
    await expect.poll(total).toBe('$26.00');
    const desc = page.getByRole('textbox', { name: 'Descuento' });
    await teclearEn(desc, '2,5');
    await expect.poll(total).toBe('$23.50');
    await expect.poll(() => page.getByText('= $2.50').count()).toBe(1);
    await teclearEn(desc, '1.234,5');
    await expect.poll(() => page.getByRole('alert').innerText()).toBe('Escríbelo sin separador de miles (ej: 1234,50).');
    await expect.poll(total).toBe('$26.00');
    await teclearEn(desc, '');
    await expect.poll(() => page.getByRole('alert').count()).toBe(0);
  });

  it('reads "10,5" as the first part of a split, and "30" handed over in cash gives the change', async () => {
    await page.getByText('🧩 Pago dividido').click();
    await teclearEn(page.getByRole('textbox', { name: 'Monto primera forma' }), '10,5');
    await expect.poll(() => page.getByText('El resto ($15.50) con:').count()).toBe(1);
    await page.getByText('🧩 Pago dividido').click();
    await teclearEn(page.getByRole('textbox', { name: 'Recibido', exact: true }), '30');
    await expect.poll(() => page.getByTestId('vuelto').innerText()).toBe('Vuelto: $4.00 · Bs 369.88');
  });

  it('keeps "Cobrar" in sight at 900×600 while the cashier scrolls the products', async () => {
    const cobrar = page.getByRole('button', { name: /^Cobrar \$/ });
    const enVista = async () => {
      const caja = await cobrar.boundingBox();
      return { arriba: caja.y >= 0, abajo: caja.y + caja.height <= 600 };
    };
    for (const y of [0, 200, 10000]) {
      await page.evaluate((top) => window.scrollTo(0, top), y);
      await expect.poll(enVista, { message: `scrolled to ${y}` }).toEqual({ arriba: true, abajo: true });
    }
    await page.evaluate(() => window.scrollTo(0, 0));
  });

  it('a code scanned on the confirmation starts the next sale in the search', async () => {
    await page.getByRole('button', { name: /^Cobrar \$/ }).click();
    await page.getByText('¡Venta registrada!').waitFor();
    await page.keyboard.type('7591234017');
    await expect.poll(() => buscar().inputValue()).toBe('7591234017');
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'Zapato deportivo' }).waitFor();
    await page.keyboard.press('Escape');
  });

  it('reads a price typed "22,5" in the product editor as 22.50, and so it stays after a reload', async () => {
    await irA(page, 'Inventario');
    await desbloquear(page);
    await page.getByRole('button', { name: '＋ Nuevo producto' }).click();
    const dlg = page.getByRole('dialog', { name: 'Nuevo producto' });
    // The name field takes the focus when the editor opens: typed there as the owner does.
    const nombre = dlg.getByPlaceholder('Ej: Vestido midi floral');
    await expect.poll(() => nombre.evaluate((e) => e === document.activeElement)).toBe(true);
    await page.keyboard.type('Falda coma');
    await teclearEn(dlg.getByLabel('Precio de venta'), '22,5');
    await teclearEn(dlg.getByLabel('Costo (lo que te cuesta)'), '9,75');
    await expect.poll(() => dlg.getByText('= $22.50').count()).toBe(1);
    await dlg.getByRole('button', { name: 'Guardar' }).click();
    const fila = () => page.getByTestId('producto').filter({ hasText: 'Falda coma' });
    await expect.poll(() => fila().innerText()).toMatch(/\$22\.50[\s\S]*costo \$9\.75 · \+\$12\.75/);
    await page.reload({ waitUntil: 'load' });
    await irA(page, 'Inventario');
    await desbloquear(page);
    await expect.poll(() => fila().innerText()).toMatch(/\$22\.50[\s\S]*costo \$9\.75/);
  });
});
