// Five years of a store (sales at 50 a day, 500 photographed products) in serve mode with headless
// Chromium: what the owner waits for. Prints figures; exits 1 only when a write was refused
// ("velk-storage-full"), which must never happen at this size.
//
//   bash scripts/build.sh && node bench/years-of-data.mjs [rounds]
//
// Serve mode's bridge posts each command with fetch; its request bodies are sent as Blobs here
// (set VELK_BENCH_CUERPO=texto to keep texts), see observarLargas.
//
// 1. Start-up: a fresh page → the shell's "Inicio" drawn, and → the page free again (the shell's
//    write-back of every key it holds runs right after the first frame).
// 2. A sale: "Cobrar" → "¡Venta registrada!", and "Cobrar" → the host answered the sales list's
//    write (then store_load is checked to hold the sale); the longest main-thread block in the
//    6 s after it (the automatic snapshot runs 4 s after the sale).
// 3. The reports screen: click → its monthly chart drawn, and the next frame.
// 4. The raw export ("Descargar respaldo" in Administrador) → the download saved; its import
//    ("Restaurar desde archivo") → its message, and → the reloaded shell's "Inicio".
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { desbloquear, irA } from '../e2e/ui-helpers.js';
import { abrir, corridas, esperarQuieto, medirClick, mib, sembrarTienda } from './lib.mjs';

const ROUNDS = Number(process.argv[2]) || 3;
// VELK_BENCH_CUERPO=texto keeps the bridge's request bodies as texts (see observarLargas).
const CUERPO_TEXTO = process.env.VELK_BENCH_CUERPO === 'texto';
let lleno = 0;

const inicioListo = () => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Registrar una venta');

// Counts long main-thread tasks, for the blocks a cashier would feel; notes when the host answered
// a write of the sales list (serve mode's bridge posts each command with fetch); counts refusals.
function observarLargas(cuerpoTexto) {
  window.__velkCuerpoTexto = cuerpoTexto;
  window.__largas = [];
  window.__escrituras = [];
  try {
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) window.__largas.push({ t: e.startTime, d: e.duration });
    }).observe({ type: 'longtask', buffered: true });
  } catch { /* no long-task timing */ }
  const original = window.fetch;
  window.fetch = function fetchObservado(url, opts, ...resto) {
    const cuerpo = opts && typeof opts.body === 'string' ? opts.body : '';
    // Chromium under the driver's network tracking spends about a second of the page's thread per
    // 12 MB of a text request body (a Blob body costs nothing there); the window's own message
    // channel has no such cost, so the bodies go as Blobs: the same bytes on the wire.
    const blob = cuerpo && !window.__velkCuerpoTexto;
    const p = original.call(this, url, blob ? { ...opts, body: new Blob([cuerpo]) } : opts, ...resto);
    // A long list goes whole (store_set) or as its changed middle (store_splice).
    if (/^\{"command":"store_(set|splice)","args":\{"key":"raruzu_ventas"/.test(cuerpo)) {
      p.then(() => window.__escrituras.push(performance.now()), () => {});
    }
    return p;
  };
  window.addEventListener('velk-storage-full', () => { window.__velkLleno(); });
}

/** A page opened on the store: to "Inicio" drawn, then to the page's next idle turn. */
async function arrancar(context, url) {
  const page = await context.newPage();
  const t0 = Date.now();
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(inicioListo, null, { polling: 16, timeout: 300000 });
  const inicio = Date.now() - t0;
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  return { page, inicio, libre: Date.now() - t0 };
}

async function vender(page) {
  await page.locator('.vender-tile:not([disabled]):not([hidden])').first().click();
  await page.getByRole('dialog').locator('button:not([disabled])').filter({ hasText: 'disp.' }).first().click();
  await page.getByRole('button', { name: 'Cerrar' }).click();
  const { conf, escrita } = await page.evaluate(() => new Promise((res) => {
    const boton = [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Cobrar $'));
    window.__largas.length = 0;
    const t = performance.now();
    let conf = null;
    const fin = () => {
      const e = window.__escrituras.find((x) => x > t);
      if (conf !== null && e !== undefined) res({ conf, escrita: e - t });
      else setTimeout(fin, 2);
    };
    const mo = new MutationObserver(() => {
      if (!document.body.textContent.includes('¡Venta registrada!')) return;
      mo.disconnect();
      conf = performance.now() - t;
      fin();
    });
    mo.observe(document.body, { childList: true, subtree: true, characterData: true });
    boton.click();
  }));
  await page.waitForTimeout(6000);
  const bloqueo = await page.evaluate(() => Math.max(0, ...window.__largas.map((e) => e.d)));
  const ventas = await page.evaluate(async () => {
    const m = await window.velkHost.invoke('store_load', {});
    return JSON.parse(m.raruzu_ventas).length;
  });
  await page.getByRole('button', { name: 'Nueva venta' }).click();
  return { conf, escrita, bloqueo, ventas };
}

const reportesListo = () => !!document.querySelector('svg[aria-label="Flujo de caja mensual"]');

async function main() {
  const v = await abrir({ initScript: { content: `(${observarLargas})(${CUERPO_TEXTO});` }, esperarClave: 'raruzu_ventas' });
  await v.context.exposeFunction('__velkLleno', () => { lleno += 1; });
  const carpeta = mkdtempSync(join(tmpdir(), 'velk-bench-'));
  try {
    const t0 = Date.now();
    const datos = await sembrarTienda(v.page);
    console.log(`Seeded in ${Date.now() - t0} ms: ${datos.ventas} sales, photos ${datos.fotoMin}–${datos.fotoMax} characters`);
    for (const k of Object.keys(datos.largo)) console.log(`  ${k.padEnd(18)} ${mib(datos.bytes[k]).padStart(9)} UTF-8`);
    await v.page.close();

    // 1. Start-up.
    const inicio = [];
    const libre = [];
    let page = null;
    for (let r = 0; r < ROUNDS; r++) {
      if (page) { await esperarQuieto(page); await page.close(); }
      const a = await arrancar(v.context, v.srv.url);
      page = a.page;
      inicio.push(a.inicio);
      libre.push(a.libre);
    }
    console.log(`Start-up → "Inicio" drawn:  ${corridas(inicio)}`);
    console.log(`Start-up → page free again: ${corridas(libre)}`);
    await esperarQuieto(page);

    // 2. Sales.
    await irA(page, 'Vender');
    await page.locator('.vender-tile').first().waitFor();
    const s = { conf: [], escrita: [], bloqueo: [] };
    let antes = await page.evaluate(async () => JSON.parse((await window.velkHost.invoke('store_load', {})).raruzu_ventas).length);
    for (let r = 0; r < ROUNDS; r++) {
      const m = await vender(page);
      if (m.ventas !== antes + 1) throw new Error(`the sale is not in the store (${m.ventas} sales, expected ${antes + 1})`);
      antes = m.ventas;
      s.conf.push(m.conf); s.escrita.push(m.escrita); s.bloqueo.push(m.bloqueo);
    }
    console.log(`"Cobrar" → "¡Venta registrada!":         ${corridas(s.conf)}`);
    console.log(`"Cobrar" → sales list stored by the host: ${corridas(s.escrita)}`);
    console.log(`Longest main-thread block in the 6 s after a sale (snapshot included): ${corridas(s.bloqueo)}`);
    await esperarQuieto(page, 1000);

    // 3. Reports.
    await irA(page, 'Reportes');
    await desbloquear(page);
    await page.waitForFunction(reportesListo, null, { timeout: 300000 });
    const rep = { dom: [], frame: [] };
    for (let r = 0; r < ROUNDS; r++) {
      await irA(page, 'Inicio');
      await page.waitForFunction(inicioListo);
      const m = await medirClick(page, 'Reportes', reportesListo);
      rep.dom.push(m.dom); rep.frame.push(m.frame);
    }
    console.log(`Reports screen (DOM):   ${corridas(rep.dom)}`);
    console.log(`Reports screen (frame): ${corridas(rep.frame)}`);

    // 4. Export and import.
    await irA(page, 'Administrador');
    const exportar = [];
    const importar = [];
    const recarga = [];
    for (let r = 0; r < ROUNDS; r++) {
      const boton = page.getByRole('button', { name: 'Descargar respaldo', exact: true });
      await boton.waitFor();
      const t1 = Date.now();
      const [descarga] = await Promise.all([page.waitForEvent('download', { timeout: 300000 }), boton.click()]);
      const archivo = join(carpeta, `respaldo-${r}.json`);
      await descarga.saveAs(archivo);
      exportar.push(Date.now() - t1);
      if (r === 0) console.log(`  export file: ${mib(statSync(archivo).size)}`);

      const t2 = Date.now();
      await page.getByTestId('respaldo-crudo-archivo').setInputFiles(archivo);
      const msg = page.getByText(/^(✓ Datos restaurados|Ese archivo no parece)/);
      await msg.waitFor({ timeout: 300000 });
      const texto = await msg.textContent();
      if (!texto.startsWith('✓')) throw new Error(`the import was refused: ${texto}`);
      importar.push(Date.now() - t2);
      await page.waitForEvent('load', { timeout: 300000 });
      await page.waitForFunction(inicioListo, null, { polling: 16, timeout: 300000 });
      recarga.push(Date.now() - t2);
      await esperarQuieto(page, 1000);
      await irA(page, 'Administrador');
      await desbloquear(page);
    }
    console.log(`Export → file saved:                      ${corridas(exportar)}`);
    console.log(`Import → "Datos restaurados":             ${corridas(importar)}`);
    console.log(`Import → reloaded "Inicio" (900 ms pause): ${corridas(recarga)}`);
    console.log(`storage-full events: ${lleno}`);
  } finally {
    await v.cerrar();
    rmSync(carpeta, { recursive: true, force: true });
  }
  if (lleno > 0) {
    console.error('FAIL: a write was refused with years of data');
    process.exit(1);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
