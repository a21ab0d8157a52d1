// The administrator screen in serve mode: a sale and an expense made through the screens, the
// daily closing, both exports read back from the downloads, the reset, and both imports.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fijarReloj, launchBrowser, startServe, conSesion, pinGuardadoEn } from './harness.js';
import { irA, desbloquear, leerStore, leerStoreTexto } from './ui-helpers.js';

// The closing is today's: the file runs at ten in the morning of the clock's day, so the day
// cannot turn over between the sale and its closing.
fijarReloj(new Date().setHours(10, 0, 0, 0));

let srv;
let browser;
let page;
const dialogos = [];
const archivos = {};

async function elegirArchivo(boton, archivo) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), boton.click()]);
  await chooser.setFiles(archivo);
}

async function descargar(boton) {
  const [d] = await Promise.all([page.waitForEvent('download'), boton.click()]);
  const ruta = join(srv.dataHome, d.suggestedFilename() + '.' + Object.keys(archivos).length);
  await d.saveAs(ruta);
  return { nombre: d.suggestedFilename(), ruta, texto: readFileSync(ruta, 'utf8') };
}

// After a reload the owner screens are locked again; within one page life they stay open.
async function abrirAdmin({ bloqueado = true } = {}) {
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
  await irA(page, 'Administrador');
  if (bloqueado) await desbloquear(page);
  await page.getByText('Configuración del negocio. Solo el dueño entra aquí.').waitFor();
}

const cifrasCierre = () => page.getByText('📅 Cierre del día', { exact: true }).locator('..').innerText();
const almacen = () => leerStore(page);

beforeAll(async () => {
  srv = await startServe();
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  await conSesion(context, srv.url);
  page = await context.newPage();
  await page.addInitScript(() => {
    window.__impresiones = 0;
    window.print = () => { window.__impresiones += 1; };
  });
  page.on('dialog', (d) => { dialogos.push(d.message()); d.accept(); });
  await page.goto(srv.url, { waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await srv?.stop();
});

describe('administrator screen in serve mode', () => {
  it('records a sale and an expense through their screens', async () => {
    await irA(page, 'Vender');
    const buscar = page.getByPlaceholder('🔍 Buscar por nombre o escanear código…');
    await buscar.fill('7591234017');
    await buscar.press('Enter');
    const picker = page.getByRole('dialog', { name: 'Zapato deportivo' });
    await picker.getByRole('button', { name: /^38/ }).click();
    await picker.getByRole('button', { name: 'Cerrar' }).click();
    await page.getByRole('button', { name: 'Zelle' }).first().click();
    await page.getByRole('button', { name: /^Cobrar \$/ }).click();
    await page.getByText('¡Venta registrada!').waitFor();

    await irA(page, 'Gastos');
    await desbloquear(page);
    await page.getByPlaceholder('Ej: Mercancía nueva, bolsas…').fill('Bolsas');
    await page.getByLabel(/^Monto/).nth(1).fill('12.5');
    await page.getByRole('button', { name: 'Registrar gasto' }).click();
    await expect.poll(async () => (await almacen()).raruzu_gastos?.length).toBe(1);
    await expect.poll(async () => (await almacen()).raruzu_ventas?.length).toBe(1);
  });

  it('closes the day from the live figures and keeps one closing for today', async () => {
    await irA(page, 'Administrador');
    await page.getByText('Configuración del negocio. Solo el dueño entra aquí.').waitFor();
    const s = await leerStore(page);
    const venta = s.raruzu_ventas[0];
    const neta = venta.total - venta.cost - 12.5;
    await expect.poll(cifrasCierre).toContain(`Ventas\n$${venta.total.toFixed(2)}`);
    const txt = await cifrasCierre();
    expect(txt).toContain('Gastos\n-$12.50');
    expect(txt).toContain(`Neta\n$${neta.toFixed(2)}`);

    await page.getByRole('button', { name: 'Imprimir cierre' }).click();
    await expect.poll(() => page.evaluate(() => window.__impresiones)).toBe(1);
    expect((await leerStore(page)).raruzu_cierres).toEqual([]);

    for (let vez = 0; vez < 2; vez++) {
      await page.getByRole('button', { name: '📅 Hacer cierre del día' }).click();
      const modal = page.getByRole('dialog', { name: 'Cierre del día ✓' });
      await expect.poll(() => modal.innerText()).toContain(`Zelle\n$${venta.total.toFixed(2)}`);
      await modal.getByRole('button', { name: 'Listo' }).click();
      await modal.waitFor({ state: 'detached' });
    }
    await page.getByText(/^✓ Último cierre de hoy: \d\d:\d\d · neta \$/).waitFor();
    const dia = await page.evaluate(() => new Date().toDateString());
    await expect.poll(async () => (await almacen()).raruzu_cierres).toEqual([expect.objectContaining({ dia, nComandas: 1,
      gFunc: 12.5, porMetodo: [{ name: 'Zelle', monto: venta.total }] })]);
    const [cierre] = (await almacen()).raruzu_cierres;
    expect(cierre.neta).toBeCloseTo(neta, 10);
  });

  it('takes the logo in as a PNG of at most 200 px and ignores a file that is not an image', async () => {
    const png = (w, h) => page.evaluate(([w, h]) => {
      const c = document.createElement('canvas');
      c.width = w; c.height = h;
      const g = c.getContext('2d'); g.fillStyle = '#c69749'; g.fillRect(0, 0, w, h);
      return c.toDataURL('image/png').split(',')[1];
    }, [w, h]);
    const archivoPng = async (name, w, h) => ({ name, mimeType: 'image/png', buffer: Buffer.from(await png(w, h), 'base64') });
    const medida = (src) => page.evaluate((s) => new Promise((res) => {
      const i = new Image(); i.onload = () => res([i.naturalWidth, i.naturalHeight]); i.onerror = () => res(null); i.src = s;
    }), src);
    const logoGuardado = async () => (await almacen()).raruzu_perfil?.logo ?? '';

    await elegirArchivo(page.getByRole('button', { name: 'Subir logo' }), await archivoPng('logo.png', 1000, 500));
    await page.getByRole('button', { name: 'Cambiar logo' }).waitFor();
    await expect.poll(logoGuardado).toMatch(/^data:image\/png;base64,/);
    const logo = await logoGuardado();
    expect(await medida(logo)).toEqual([200, 100]);

    // A file that is not an image changes nothing and says nothing, so there is no moment to wait
    // for: the next picture is taken in after it, and every logo the preview ever drew is kept.
    await page.evaluate(() => {
      window.__logos = [];
      const root = document.getElementById('root');
      new MutationObserver(() => {
        const src = document.querySelector('img[alt="Logo"]')?.getAttribute('src') ?? '';
        if (window.__logos.at(-1) !== src) window.__logos.push(src);
      }).observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
    });
    await elegirArchivo(page.getByRole('button', { name: 'Cambiar logo' }),
      { name: 'nota.png', mimeType: 'image/png', buffer: Buffer.from('no soy una imagen') });
    await elegirArchivo(page.getByRole('button', { name: 'Cambiar logo' }), await archivoPng('logo2.png', 150, 80));
    await expect.poll(logoGuardado).not.toBe(logo);
    const segundo = await logoGuardado();
    expect(await medida(segundo)).toEqual([150, 80]);
    await expect.poll(() => page.evaluate(() => window.__logos)).toEqual([segundo]);

    await page.getByRole('button', { name: 'Quitar' }).click();
    await page.getByText('sin logo').waitFor();
    await expect.poll(logoGuardado).toBe('');
  });

  it('downloads both exports under the UTC date', async () => {
    const hoyUtc = new Date().toISOString().slice(0, 10);
    archivos.registros = await descargar(page.getByRole('button', { name: '⬇️ Descargar respaldo', exact: true }));
    expect(archivos.registros.nombre).toBe(`VELK-tienda-respaldo-${hoyUtc}.json`);
    const reg = JSON.parse(archivos.registros.texto);
    expect(archivos.registros.texto.startsWith('{\n "app": "velk-tienda",\n "v": 1,\n "fecha": "')).toBe(true);
    expect(reg.data.raruzu_ventas).toHaveLength(1);
    expect(reg.data.raruzu_cierres).toHaveLength(1);
    expect(Object.keys(reg.data).at(-1)).toBe('raruzu_pin');
    expect(reg.data.raruzu_pin).toBe(pinGuardadoEn(srv.dataHome));

    archivos.crudo = await descargar(page.getByRole('button', { name: 'Descargar respaldo', exact: true }));
    expect(archivos.crudo.nombre).toBe(`VELK-tienda-respaldo-${hoyUtc}.json`);
    await page.getByText('✓ Respaldo descargado. Guárdalo en un pendrive o en la nube.').waitFor();
    const crudo = JSON.parse(archivos.crudo.texto);
    expect(archivos.crudo.texto.startsWith('{\n  "app": "VELK Raruzu",\n  "fecha": "')).toBe(true);
    const textos = await leerStoreTexto(page);
    for (const k of ['raruzu_ventas', 'raruzu_gastos', 'raruzu_cierres']) expect(crudo.data[k]).toBe(textos[k]);
    expect(crudo.data.raruzu_pin).toBe(pinGuardadoEn(srv.dataHome));
  });

  it('refuses each export through the other import, writing nothing', async () => {
    const antes = await leerStoreTexto(page);
    await elegirArchivo(page.getByRole('button', { name: '⬆️ Restaurar respaldo' }), archivos.crudo.ruta);
    await expect.poll(() => dialogos.at(-1)).toBe('Ese archivo no es un respaldo válido de VELK Raruzu.');
    await elegirArchivo(page.getByRole('button', { name: 'Restaurar desde archivo' }), archivos.registros.ruta);
    await page.getByText('Ese archivo no parece un respaldo de VELK Raruzu.').waitFor();
    expect(await leerStoreTexto(page)).toEqual(antes);
  });

  it('the reset button disarms after four seconds without deleting anything', async () => {
    await page.getByRole('button', { name: 'Borrar datos del negocio' }).click();
    const armado = page.getByRole('button', { name: '⚠️ Toca otra vez para confirmar' });
    await armado.waitFor();
    await armado.waitFor({ state: 'detached', timeout: 6000 });
    await page.getByRole('button', { name: 'Borrar datos del negocio' }).waitFor();
    expect((await leerStore(page)).raruzu_ventas).toHaveLength(1);
  });

  it('resets the business data: the seven starting products come back, the PIN stays', async () => {
    const pin = pinGuardadoEn(srv.dataHome);
    await page.getByRole('button', { name: 'Borrar datos del negocio' }).click();
    await Promise.all([page.waitForEvent('load'),
      page.getByRole('button', { name: '⚠️ Toca otra vez para confirmar' }).click()]);
    await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
    await irA(page, 'Inventario');
    await desbloquear(page);
    await expect.poll(() => page.getByTestId('nombre').count()).toBe(7);
    await expect.poll(async () => (await almacen()).raruzu_ventas).toEqual([]);
    await expect.poll(async () => (await leerStoreTexto(page)).raruzu_cierres ?? '[]').toBe('[]');
    expect(pinGuardadoEn(srv.dataHome)).toBe(pin);
  });

  it('imports the record export and finds the sale and the closing back after the reload', async () => {
    await abrirAdmin({ bloqueado: false });
    await expect.poll(cifrasCierre).toContain('Ventas\n$0.00');
    const n = dialogos.length;
    await Promise.all([page.waitForEvent('load'),
      elegirArchivo(page.getByRole('button', { name: '⬆️ Restaurar respaldo' }), archivos.registros.ruta)]);
    await expect.poll(() => dialogos.length).toBe(n + 2);
    expect(dialogos.at(-2)).toMatch(/^Esto reemplaza los datos actuales por los del respaldo del \d{1,2}\/\d{1,2}\/\d{4}\. ¿Continuar\?$/);
    expect(dialogos.at(-1)).toBe('✓ Respaldo restaurado. La app se recargará.');
    await abrirAdmin();
    const ventas = JSON.parse(archivos.registros.texto).data.raruzu_ventas;
    await expect.poll(async () => (await almacen()).raruzu_ventas).toEqual(ventas);
    expect((await almacen()).raruzu_cierres).toHaveLength(1);
    await expect.poll(cifrasCierre).toContain(`Ventas\n$${ventas[0].total.toFixed(2)}`);
    await page.getByText(/^✓ Último cierre de hoy:/).waitFor();
  });

  it('imports an automatic snapshot file through "Restaurar desde archivo" and reloads', async () => {
    const textos = await leerStoreTexto(page);
    const gastos = JSON.stringify([{ id: 1, ts: Date.now(), desc: 'Luz', monto: 7, method: 'efectivo' }]);
    const snap = join(srv.dataHome, 'velk-tienda-20250101-000000.json');
    writeFileSync(snap, JSON.stringify({ app: 'raruzu', ver: 1, ts: Date.now(),
      data: { ...textos, raruzu_gastos: gastos, ajeno: 5 } }));
    await Promise.all([page.waitForEvent('load'),
      elegirArchivo(page.getByRole('button', { name: 'Restaurar desde archivo' }), snap)]);
    await abrirAdmin();
    await expect.poll(async () => (await leerStoreTexto(page)).raruzu_gastos).toBe(gastos);
    await expect.poll(cifrasCierre).toContain('Gastos\n-$7.00');
  });
});
