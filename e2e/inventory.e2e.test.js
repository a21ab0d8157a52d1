// The owner's stock flow in serve mode: a new product with a photo and a barcode, found on the sale
// screen by scanning, duplicated, adjusted with − / +, deleted, and turned into a catalogue message.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MESES_ES } from '../ui/model/fechas.js';
import { launchBrowser, startServe, conSesion } from './harness.js';
import { desbloquear, irA, leerStore } from './ui-helpers.js';

const CODIGO = '7790001112223';
let srv;
let browser;
let page;
const dialogos = [];

beforeAll(async () => {
  srv = await startServe();
  browser = await launchBrowser();
  const origin = new URL(srv.url).origin;
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await conSesion(context, srv.url);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  page = await context.newPage();
  // The host hands window.open to the system browser; here the calls are only recorded.
  await page.addInitScript(() => {
    window.__abiertos = [];
    window.open = (...args) => { window.__abiertos.push(args); return null; };
  });
  page.on('dialog', (d) => { dialogos.push({ type: d.type(), message: d.message() }); d.accept(); });
  await page.goto(srv.url, { waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await srv?.stop();
});

/** PNG bytes of a w × h picture drawn in the page. */
async function png(w, h) {
  const bytes = await page.evaluate(async ([w, h]) => {
    const c = new OffscreenCanvas(w, h);
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#c69749';
    ctx.fillRect(0, 0, w, h);
    const blob = await c.convertToBlob({ type: 'image/png' });
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }, [w, h]);
  return Buffer.from(bytes);
}

/** Natural size and type of a picture's address (the host's photo, or a data URL), decoded in the page. */
function medir(src) {
  return page.evaluate(async (s) => {
    const tipo = s.startsWith('data:') ? s.slice(5, s.indexOf(';')) : (await fetch(s)).headers.get('Content-Type');
    const { w, h } = await new Promise((res, rej) => {
      const img = new Image();
      img.onload = () => res({ w: img.naturalWidth, h: img.naturalHeight });
      img.onerror = rej;
      img.src = s;
    });
    return { w, h, jpeg: tipo === 'image/jpeg' };
  }, src);
}

const productos = async () => (await leerStore(page)).raruzu_productos;
const filaDe = (texto) => page.getByTestId('producto').filter({ hasText: texto });

describe('inventory in serve mode', () => {
  let creado;

  it('creates a product with a photo shrunk to 280 px and a scanned barcode', async () => {
    await irA(page, 'Inventario');
    await desbloquear(page);
    await page.getByRole('button', { name: '＋ Nuevo producto' }).click();
    const dlg = page.getByRole('dialog', { name: 'Nuevo producto' });
    await dlg.waitFor();
    const archivo = dlg.getByTestId('archivo-foto');
    const foto = dlg.getByTestId('foto-producto');

    let anterior = null;
    for (const [w, h, tw, th] of [[200, 100, 200, 100], [1, 2000, 1, 280], [1000, 500, 280, 140]]) {
      await archivo.setInputFiles({ name: `foto-${w}x${h}.png`, mimeType: 'image/png', buffer: await png(w, h) });
      await expect.poll(() => foto.getAttribute('src').catch(() => null)).not.toBe(anterior);
      anterior = await foto.getAttribute('src');
      expect(await medir(anterior)).toEqual({ w: tw, h: th, jpeg: true });
    }
    // The field is cleared after each pick, so the same file can be chosen again.
    expect(await archivo.inputValue()).toBe('');

    await archivo.setInputFiles({ name: 'nota.png', mimeType: 'image/png', buffer: Buffer.from('no soy una imagen') });
    await expect.poll(() => dialogos.length).toBe(1);
    expect(dialogos[0]).toEqual({ type: 'alert', message: 'No se pudo leer esa imagen.' });
    expect(await foto.getAttribute('src')).toBe(anterior);

    await dlg.getByPlaceholder('Ej: Vestido midi floral').fill('Blusa lino');
    await dlg.getByRole('button', { name: 'Ícono' }).click();
    await dlg.getByRole('button', { name: '👚', exact: true }).click();
    await dlg.getByRole('button', { name: 'Tops', exact: true }).click();
    const cod = dlg.getByPlaceholder('Escanéalo aquí con tu lector o escríbelo');
    await cod.pressSequentially(CODIGO, { delay: 5 });
    await cod.press('Enter');
    await expect.poll(() => dlg.isVisible()).toBe(true);
    const [costo, precio] = [dlg.getByLabel(/^Costo/), dlg.getByLabel(/^Precio de venta/)];
    await costo.fill('8');
    await precio.fill('20');
    await dlg.getByLabel('Color').fill('Blanco');
    await dlg.getByLabel('Stock').fill('2');
    await dlg.getByRole('button', { name: '＋ Agregar talla/color' }).click();
    await dlg.getByLabel('Talla').nth(1).fill('L');
    await dlg.getByLabel('Stock').nth(1).fill('1');
    await dlg.getByRole('button', { name: 'Guardar' }).click();
    await dlg.waitFor({ state: 'detached' });

    await expect.poll(async () => (await productos()).length).toBe(8);
    creado = (await productos())[7];
    expect(creado).toMatchObject({ name: 'Blusa lino', cat: 'Tops', emoji: '👚', codigo: CODIGO, cost: 8, price: 20,
      variants: [{ talla: 'M', color: 'Blanco', stock: 2 }, { talla: 'L', color: 'Blanco', stock: 1 }] });
    // The record carries the host's reference to the photo, which the host serves.
    expect(creado.img).toMatch(/^\/__velk\/foto\/[0-9a-f]{64}$/);
    expect(await medir(creado.img)).toEqual({ w: 280, h: 140, jpeg: true });
    await expect.poll(() => filaDe('Blusa lino').locator('img').count()).toBe(1);
  });

  it('finds it on the sale screen by scanning its code', async () => {
    await irA(page, 'Vender');
    const buscar = page.getByPlaceholder('🔍 Buscar por nombre o escanear código…');
    await buscar.pressSequentially(CODIGO, { delay: 5 });
    await buscar.press('Enter');
    const picker = page.getByRole('dialog', { name: 'Blusa lino' });
    await picker.waitFor();
    await picker.getByRole('button', { name: 'Cerrar' }).click();
    await picker.waitFor({ state: 'detached' });
  });

  it('duplicates it into a copy with no barcode and no stock', async () => {
    await irA(page, 'Inventario');
    await filaDe('Blusa lino').getByRole('button', { name: 'Duplicar' }).click();
    const dlg = page.getByRole('dialog', { name: 'Nuevo producto' });
    await dlg.getByRole('button', { name: 'Guardar' }).click();
    await dlg.waitFor({ state: 'detached' });
    await expect.poll(async () => (await productos()).length).toBe(9);
    const copia = (await productos())[8];
    expect(copia.id).toBeGreaterThan(creado.id);
    expect(copia.codigo).toBeUndefined();
    expect(copia.img).toBe(creado.img);
    expect(copia.variants).toEqual([{ talla: 'M', color: 'Blanco', stock: 0 }, { talla: 'L', color: 'Blanco', stock: 0 }]);
  });

  it('adjusts the stock with − and + at once, never below 0', async () => {
    const fila = filaDe(`🔲 ${CODIGO}`);
    await fila.getByRole('button', { name: 'Tallas ▾' }).click();
    await fila.getByRole('button', { name: 'Sumar M · Blanco' }).click();
    await fila.getByRole('button', { name: 'Sumar M · Blanco' }).click();
    await fila.getByRole('button', { name: 'Restar L · Blanco' }).click();
    await fila.getByRole('button', { name: 'Restar L · Blanco' }).click();
    await expect.poll(async () => (await productos())[7].variants.map((v) => v.stock)).toEqual([4, 0]);
    await expect.poll(() => fila.getByTestId('stock-variante').allTextContents()).toEqual(['4', '0']);
  });

  it('deletes the copy after the confirmation', async () => {
    const copia = filaDe('Blusa lino').filter({ hasNotText: '🔲' });
    await copia.getByTitle('Editar').click();
    const dlg = page.getByRole('dialog', { name: 'Editar producto' });
    await dlg.getByRole('button', { name: 'Eliminar' }).click();
    await dlg.waitFor({ state: 'detached' });
    expect(dialogos.at(-1)).toEqual({ type: 'confirm', message: '¿Eliminar este producto del inventario?' });
    await expect.poll(async () => (await productos()).length).toBe(8);
    expect((await productos()).map((p) => p.name).filter((n) => n === 'Blusa lino')).toHaveLength(1);
  });

  it('builds the catalogue message for the new product, copies it and opens WhatsApp with it', async () => {
    await irA(page, 'Catálogo WhatsApp');
    for (const nombre of ['Vestido midi floral', 'Jean mom fit', 'Franela oversize', 'Tacones nude', 'Cartera bandolera',
      'Camisa manga larga', 'Zapato deportivo']) {
      await page.getByRole('checkbox', { name: nombre }).uncheck();
    }
    const [dia, mes] = await page.evaluate(() => [new Date().getDate(), new Date().getMonth()]);
    const esperado = ['*MI TIENDA* 🛍️', `_Catálogo del ${dia} de ${MESES_ES[mes]}_`, '', '*TOPS*',
      '👚 Blusa lino — *$20.00* (Bs 1.849.40)', '   Tallas: M · Blanco', '', '📲 Escríbenos para apartar el tuyo'].join('\n');
    await expect.poll(() => page.getByTestId('vista-previa').textContent()).toBe(esperado);

    await page.getByRole('button', { name: 'Copiar mensaje' }).click();
    await page.getByRole('button', { name: '¡Copiado!' }).waitFor();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(esperado);

    await page.getByRole('button', { name: 'Abrir en WhatsApp' }).click();
    await expect.poll(() => page.evaluate(() => window.__abiertos))
      .toEqual([[`https://wa.me/?text=${encodeURIComponent(esperado)}`, '_blank']]);
  });
});
