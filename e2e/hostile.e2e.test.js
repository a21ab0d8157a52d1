// Stored text is data, never markup: every text field of every record holds a markup or script
// payload, and every screen, receipt, chart and download is visited. Nothing may run, no element of
// a payload may appear, the payload must show as plain text, and nothing may leave the app's origin.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startServe, conSesion } from './harness.js';
import { irA, desbloquear, leerStoreTexto } from './ui-helpers.js';

const P = {
  img: '<img src=x onerror="window.__pwned=1">',
  script: '<script>window.__pwned=1</script>',
  svg: '"><svg onload=window.__pwned=1>',
  plantilla: "{{constructor.constructor('window.__pwned=1')()}}",
};
const TODOS = Object.values(P);

function datosHostiles(now) {
  const hoy = now - 60_000;
  const productos = [
    { id: 101, name: `${P.img} Blusa`, cat: P.script, emoji: P.svg, codigo: P.plantilla, cost: 5, price: 10,
      img: 'javascript:alert(1)', variants: [{ talla: P.img, color: P.svg, stock: 4 }] },
    { id: 102, name: `${P.svg} Falda`, cat: 'Tops', emoji: '👕', cost: 3, price: 9,
      img: 'https://example.invalid/x.png', variants: [{ talla: 'M', color: P.script, stock: 2 }] },
    // Texts that name what Object.prototype holds, where the screens group and look things up.
    { id: '__proto__', name: 'constructor', cat: '__proto__', emoji: 'toString', codigo: 'hasOwnProperty', cost: 1,
      price: 2, variants: [{ talla: '__proto__', color: 'constructor', stock: 1 }] },
  ];
  const linea = { productId: 101, talla: P.img, color: P.svg, name: `${P.script} línea`, qty: 1, price: 10, cost: 5 };
  const ventas = [
    { id: hoy, ts: hoy, items: [linea], total: 10, cost: 5, method: P.img, pagos: null, origen: P.svg,
      subtotal: 10, descuento: 0, iva: 0, empaque: 0, bcv: 92.47 },
    { id: hoy - 1, ts: hoy - 1, items: [{ ...linea, name: `${P.plantilla} otra` }], total: 10, cost: 5, method: 'mixto',
      pagos: [{ m: P.script, monto: 4 }, { m: P.plantilla, monto: 6 }], origen: 'Raruzu',
      subtotal: 10, descuento: 0, iva: 0, empaque: 0, bcv: 92.47 },
    { id: hoy - 2, ts: hoy - 2, items: [{ productId: '__proto__', talla: '__proto__', color: 'constructor', name: 'constructor',
      qty: 1, price: 2, cost: 1 }], total: 2, cost: 1, method: '__proto__', pagos: null, origen: 'constructor',
    subtotal: 2, descuento: 0, iva: 0, empaque: 0, bcv: 92.47 },
  ];
  const gastos = [{ id: hoy, ts: hoy, desc: P.img, monto: 3, method: P.svg },
    { id: hoy - 1, ts: hoy - 1, desc: '__proto__', monto: 1, method: 'toString' }];
  const gastosfijos = [{ id: 1, desc: P.script, monto: 50 }];
  const devoluciones = [{ id: hoy, ts: hoy, ventaId: 5, total: 10, items: [{ ...linea, name: P.svg }] }];
  const cierres = [{ id: hoy, ts: hoy, dia: 'Mon Jan 01 2024', fecha: P.img, tVentas: 10, tSub: 10, tIva: 0, tServ: 0,
    tCogs: 5, tDevol: 0, gFunc: 3, neta: 2, nComandas: 1, porMetodo: [{ name: P.svg, monto: 10 }] }];
  const perfil = { nombre: P.img, rif: P.script, tel: P.svg, dir: P.plantilla, ig: P.img,
    logo: 'https://example.invalid/logo.png' };
  return {
    raruzu_productos: productos, raruzu_ventas: ventas, raruzu_gastos: gastos, raruzu_gastosfijos: gastosfijos,
    raruzu_devoluciones: devoluciones, raruzu_cierres: cierres, raruzu_perfil: perfil,
  };
}

let srv;
let browser;
let page;
let origen;
const dialogos = [];
const fuera = [];
const errores = [];

beforeAll(async () => {
  srv = await startServe();
  origen = new URL(srv.url).origin;
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  await conSesion(context, srv.url);
  page = await context.newPage();
  await page.addInitScript(() => {
    window.__impresiones = 0;
    window.print = () => { window.__impresiones += 1; };
    window.__protoAntes = Object.getOwnPropertyNames(Object.prototype).sort().join();
  });
  page.on('dialog', (d) => {
    dialogos.push(`${d.type()}: ${d.message()}`);
    if (d.type() === 'confirm') d.accept(); else d.dismiss();
  });
  page.on('pageerror', (e) => errores.push(e.message));
  page.on('request', (r) => {
    const u = r.url();
    if (!(u === origen || u.startsWith(`${origen}/`) || u.startsWith('data:') || u.startsWith('blob:'))) fuera.push(u);
  });
  await page.goto(srv.url, { waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
  const datos = datosHostiles(Date.now());
  await page.evaluate(async (d) => {
    await window.velkHost.invoke('store_write', { ops: Object.entries(d).map(([key, v]) => ({ op: 'set', key, text: JSON.stringify(v) })) });
  }, datos);
  await page.reload({ waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await srv?.stop();
});

/**
 * What the page shows right now: anything that ran, any attribute or element a payload would have
 * made, the visible text of the screen and the print area, and whether it is still settling (a
 * part shown as loading, a picture not yet loaded or failed).
 */
function inspeccionar() {
  return page.evaluate(() => {
    const malos = [];
    if (window.__pwned !== undefined) malos.push('window.__pwned was set');
    if (Object.getOwnPropertyNames(Object.prototype).sort().join() !== window.__protoAntes || {}.polluted !== undefined) {
      malos.push('Object.prototype changed');
    }
    for (const el of document.querySelectorAll('*')) {
      for (const a of el.attributes) {
        if (/^on/i.test(a.name)) malos.push(`<${el.tagName} ${a.name}>`);
        const dir = /^(src|href|xlink:href|action|formaction|srcset|poster)$/i.test(a.name) ? a.value : '';
        // A script address anywhere, or a picture drawn from an address instead of inline data.
        if (/^\s*javascript:/i.test(dir) || (/^(src|srcset|poster)$/i.test(a.name) && /^\s*https?:/i.test(dir))) {
          malos.push(`<${el.tagName} ${a.name}="${a.value}">`);
        }
      }
    }
    for (const sel of ['img[src="x"]', 'svg[onload]', 'svg svg[onload]']) {
      if (document.querySelector(sel)) malos.push(sel);
    }
    for (const s of document.querySelectorAll('script')) if (s.textContent.includes('__pwned')) malos.push('payload <script>');
    const texto = `${document.getElementById('root').innerText}\n${document.getElementById('print-root')?.innerText ?? ''}`;
    // A lazy picture out of sight never loads: its address is judged above all the same.
    const pendiente = !!document.querySelector('[aria-busy="true"]')
      || [...document.images].some((i) => !i.complete && i.loading !== 'lazy');
    return { malos, texto, pendiente };
  });
}

const mostrados = (texto) => TODOS.filter((p) => texto.includes(p)).length;

async function sinDanos(screen, { debeMostrar = 1 } = {}) {
  // Judged once the screen has settled: nothing loading, every picture loaded or failed (so the
  // handler a payload's picture would carry has had its event), the payloads shown as text.
  let visto;
  await expect.poll(async () => {
    visto = await inspeccionar();
    return visto.malos.length > 0 || (!visto.pendiente && mostrados(visto.texto) >= debeMostrar);
  }, { message: `${screen} settles, showing at least ${debeMostrar} payload(s) as text` }).toBe(true);
  expect(visto.malos, screen).toEqual([]);
  expect(fuera, screen).toEqual([]);
  expect(errores, screen).toEqual([]);
}

describe('hostile stored texts are shown as text on every screen', () => {
  it('Inicio', async () => {
    await irA(page, 'Inicio');
    await sinDanos('Inicio locked', { debeMostrar: 0 });
    await irA(page, 'Inventario');
    await desbloquear(page);
    await irA(page, 'Inicio');
    await page.getByText('Ganancia de hoy', { exact: true }).waitFor();
    await sinDanos('Inicio');
  });

  it('Vender, the picker, a sale and its printed receipt', async () => {
    await irA(page, 'Vender');
    await sinDanos('Vender');
    await page.locator('.vender-tile', { hasText: 'Blusa' }).click();
    const picker = page.getByRole('dialog');
    await picker.waitFor();
    await sinDanos('Vender picker');
    await picker.getByRole('button').filter({ hasText: P.img }).first().click();
    await picker.getByRole('button', { name: 'Cerrar' }).click();
    await page.getByRole('button', { name: 'Zelle' }).first().click();
    await page.getByRole('button', { name: /^Cobrar \$/ }).click();
    await page.getByText('¡Venta registrada!').waitFor();
    await sinDanos('Vender confirmation');
    await page.getByRole('button', { name: 'Imprimir recibo' }).click();
    await expect.poll(() => page.evaluate(() => window.__impresiones)).toBe(1);
    await expect.poll(() => page.locator('#print-root').innerText()).toContain(P.img);
    expect(await page.locator('#print-root img').count()).toBe(0);
    await sinDanos('sale receipt');
    await page.getByRole('button', { name: 'Nueva venta' }).click();
  });

  it('Catálogo WhatsApp', async () => {
    await irA(page, 'Catálogo WhatsApp');
    await sinDanos('Catálogo WhatsApp');
  });

  it('Inventario and its editor', async () => {
    await irA(page, 'Inventario');
    await sinDanos('Inventario');
    await page.getByText('Blusa').first().locator('xpath=ancestor::*[.//button[@title="Editar"]][1]')
      .getByTitle('Editar', { exact: true }).click();
    const modal = page.getByRole('dialog');
    await modal.waitFor();
    const valores = () => modal.locator('input').evaluateAll((els) => els.map((e) => e.value));
    await expect.poll(async () => (await valores()).some((v) => TODOS.some((p) => v.includes(p)))).toBe(true);
    await sinDanos('product editor', { debeMostrar: 0 });
    await modal.getByRole('button', { name: 'Cerrar' }).click();
  });

  it('Gastos', async () => {
    await irA(page, 'Gastos');
    await sinDanos('Gastos');
  });

  it('Balance and its print', async () => {
    await irA(page, 'Balance');
    await sinDanos('Balance');
    await page.getByRole('button', { name: 'Este mes', exact: true }).click();
    const antes = await page.evaluate(() => window.__impresiones);
    await page.getByRole('button', { name: /Imprimir mes/ }).click();
    await expect.poll(() => page.evaluate(() => window.__impresiones)).toBe(antes + 1);
    await sinDanos('balance print');
  });

  it('Reportes, its charts and the CSV download', async () => {
    await irA(page, 'Reportes');
    await page.getByRole('heading', { name: 'Reportes' }).waitFor();
    // The lower part (payment methods, best sellers, goals) is drawn after the first frame.
    await page.getByRole('heading', { name: '🎯 Punto de equilibrio y metas' }).waitFor();
    await sinDanos('Reportes');
    await expect.poll(() => page.locator('#root svg').count()).toBeGreaterThan(0);
    const [d] = await Promise.all([page.waitForEvent('download'), page.getByTitle('Descargar los datos en Excel/CSV').click()]);
    const ruta = join(srv.dataHome, 'reportes.csv');
    await d.saveAs(ruta);
    const csv = readFileSync(ruta, 'utf8');
    for (const p of TODOS) expect(csv).not.toContain(p);
    expect(csv.split('\n')[0]).toMatch(/^Mes,/);
  });

  it('Administrador and "Imprimir cierre"', async () => {
    await irA(page, 'Administrador');
    await page.getByText('Configuración del negocio. Solo el dueño entra aquí.').waitFor();
    await expect.poll(() => page.locator('#root input[type="text"]').evaluateAll((els) => els.map((e) => e.value)))
      .toEqual(expect.arrayContaining([P.img, P.script, P.svg, P.plantilla]));
    await sinDanos('Administrador');
    const antes = await page.evaluate(() => window.__impresiones);
    await page.getByRole('button', { name: 'Imprimir cierre' }).click();
    await expect.poll(() => page.evaluate(() => window.__impresiones)).toBe(antes + 1);
    await expect.poll(() => page.locator('#print-root').innerText()).toContain(P.img);
    await sinDanos('closing receipt');
  });

  it('fired no dialog and made no request outside the app', () => {
    expect(dialogos).toEqual([]);
    expect(fuera).toEqual([]);
  });
});

describe('hostile files through the real screens', () => {
  const HONDO = '['.repeat(200_000) + ']'.repeat(200_000);
  const FECHA = new Date().toISOString();
  const registros = (data) => `{"app":"velk-tienda","v":1,"fecha":"${FECHA}","data":${data}}`;
  const crudo = (data) => `{"app":"VELK Raruzu","fecha":"${FECHA}","data":${data}}`;
  const archivo = (texto) => ({ name: 'respaldo.json', mimeType: 'application/json', buffer: Buffer.from(texto) });

  async function elegirArchivo(boton, texto) {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: boton }).click()]);
    await chooser.setFiles(archivo(texto));
  }

  async function abrirAdmin() {
    await irA(page, 'Administrador');
    await page.getByText('Configuración del negocio. Solo el dueño entra aquí.').waitFor();
  }

  const invalido = 'Ese archivo no es un respaldo válido de VELK Raruzu';
  const danado = (k, nombre) => `${invalido}: los datos ${nombre} ("${k}") están dañados. No se cambió nada.`;
  it.each([
    ['sales as a number', registros('{"raruzu_ventas":5}'), danado('raruzu_ventas', 'de las ventas')],
    ['products nested 200,000 levels', registros(`{"raruzu_productos":${HONDO}}`), danado('raruzu_productos', 'del inventario')],
    // Larger than the web view's own storage; the unit table takes 30 MB through the same check.
    ['6 MB that is not JSON', `{"app":"velk-tienda","data":{"raruzu_perfil":"${'x'.repeat(6 * 1024 * 1024)}`, `${invalido}.`],
  ])('"⬆️ Restaurar respaldo" refuses %s with its alert and writes nothing', async (_, texto, mensaje) => {
    await abrirAdmin();
    const antes = await leerStoreTexto(page);
    const n = dialogos.length;
    await elegirArchivo('⬆️ Restaurar respaldo', texto);
    await expect.poll(() => dialogos.slice(n), { timeout: 20000 }).toEqual([`alert: ${mensaje}`]);
    expect(await leerStoreTexto(page)).toEqual(antes);
  });

  const noParece = 'Ese archivo no parece un respaldo de VELK Raruzu';
  it.each([
    ['text that is not JSON', 'no soy json', `${noParece}.`],
    ['sales stored as a number', crudo('{"raruzu_ventas":"5"}'),
      `${noParece}: los datos de las ventas ("raruzu_ventas") están dañados. No se cambió nada.`],
    ['products stored nested 200,000 levels', crudo(JSON.stringify({ raruzu_productos: HONDO })),
      `${noParece}: los datos del inventario ("raruzu_productos") están dañados. No se cambió nada.`],
  ])('"Restaurar desde archivo" refuses %s with its message and writes nothing', async (_, texto, mensaje) => {
    await abrirAdmin();
    const antes = await leerStoreTexto(page);
    await elegirArchivo('Restaurar desde archivo', texto);
    // The refusal is the import's last word: nothing is written after it is shown.
    await page.getByText(mensaje, { exact: true }).waitFor();
    expect(await leerStoreTexto(page)).toEqual(antes);
    await irA(page, 'Inicio'); // leaves the card and its message behind
  });

  it('"Restaurar" of an automatic copy that is not JSON says so and writes nothing', async () => {
    await page.evaluate(() => window.velkHost.invoke('backup_write',
      { name: 'velk-tienda-29991231-235959.json', contents: '{"app":"raruzu","data":' }));
    await abrirAdmin();
    const antes = await leerStoreTexto(page);
    const fila = page.getByRole('list', { name: 'Copias automáticas' }).getByRole('listitem')
      .filter({ hasText: '31/12/2999 23:59' });
    await fila.waitFor();
    await fila.getByRole('button', { name: 'Restaurar' }).click();
    await page.getByText('No se pudo leer la copia', { exact: true }).waitFor();
    expect(await leerStoreTexto(page)).toEqual(antes);
    await page.evaluate(() => window.velkHost.invoke('backup_delete', { name: 'velk-tienda-29991231-235959.json' }));
  });

  it('"Restaurar desde archivo" stores prototype keys, odd names and markup as data, nothing else changes', async () => {
    await abrirAdmin();
    const antes = await leerStoreTexto(page);
    const data = { raruzu_: P.img, 'raruzu_\u0000nul': P.svg, [`raruzu_${'k'.repeat(10_000)}`]: 'largo' };
    const texto = crudo(`{"__proto__":{"raruzu_ventas":"[]","polluted":1},"constructor":{"prototype":{"polluted":1}},${
      JSON.stringify(data).slice(1)}`);
    await Promise.all([page.waitForEvent('load'), elegirArchivo('Restaurar desde archivo', texto)]);
    await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
    await expect.poll(() => leerStoreTexto(page)).toEqual({ ...antes, ...data });
    await irA(page, 'Inventario');
    await desbloquear(page);
    await sinDanos('Inventario after the import');
  });
});
