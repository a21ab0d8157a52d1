// Five years of a busy store against an empty one, side by side in one run: what the cashier and
// the owner wait for should not grow with the history. Prints each figure for both stores and
// their ratio (the machine is shared, so ratios, not times); exits 1 only when a write was refused
// ("velk-storage-full"), which must never happen at this size.
//
//   bash scripts/build.sh && node bench/years-of-data.mjs [rounds]
//
// The five-year store: 91,250 sales (50 a day), 500 products each with an inline photo, ten
// expenses a month. The empty store: a first start (the seven starting products). A third store,
// the same catalogue with no history, shows what of a start is the history's. For each:
//  1. start → "Inicio" drawn and usable, in serve mode with Chromium and in the real window
//     (WebKitGTK under Xvfb);
//  2. "Cobrar" → the sale and its stock change durable (the host's answer to the write), and →
//     "¡Venta registrada!";
//  3. one product's stock changed in "Inventario" → durable;
//  4. while the automatic copy after a sale is written, the slowest answer of the host to a small
//     command (nothing the host does may hold the page's requests up);
//  5. "Reportes" first render, once the history is loaded;
//  6. the raw export and its import, beside python's json load + dump of the same file (the
//     floor: reading and writing the format once);
//  7. memory at rest of the window's processes (host, web and network), history loaded;
//  8. bytes the host writes to disk per sale (/proc/<pid>/io), and per automatic copy, amortized
//     over a day of 50 sales under the copies' policy (see dayOfCopies).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { conSesion, launchBrowser, startServe } from '../e2e/harness.js';
import { desbloquear } from '../e2e/ui-helpers.js';
import { startWindowSession, startXvfb } from '../e2e/window-driver.js';
import { exigirEjecutable, irA, median, medirClick, medirEscritura, memoria, mib, observar, sembrarTienda } from './lib.mjs';

const ROUNDS = Number(process.argv[2]) || 3;
let lleno = 0;

const inicioListo = () => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Registrar una venta');
const reportesListo = () => !!document.querySelector('svg[aria-label="Flujo de caja mensual"]');

/** The slowest answer to `host_info` over `ms`, asked every 25 ms. */
function latenciaMaxima(page, ms) {
  return page.evaluate((dur) => new Promise((res) => {
    let max = 0;
    const fin = performance.now() + dur;
    const una = () => {
      const t = performance.now();
      window.velkHost.invoke('host_info', {}).then(() => {
        max = Math.max(max, performance.now() - t);
        if (performance.now() < fin) setTimeout(una, 25); else res(max);
      });
    };
    una();
  }), ms);
}

/** Bytes the process has caused to be written to disk so far. */
const escritos = (pid) => Number(/write_bytes:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/io`, 'utf8'))[1]);

// The host's copy policy (copy_policy.hpp): after a copy of B bytes the next automatic one waits
// B / rate, at least a quarter of an hour; one more at close when anything changed.
const COPIA_RITMO = 3 * 1024 * 1024; // bytes an hour
const COPIA_PAUSA_MIN = 15 * 60000;
/**
 * Copies written in a day of 50 sales spread over 10 open hours, by the policy above, for copies of
 * `bytes`: a copy follows a change once its pause is over, and the close writes one more. The day
 * starts right after the previous day's close copy (the worst case: no pause is spent overnight).
 */
function dayOfCopies(bytes) {
  const pausa = Math.max(COPIA_PAUSA_MIN, (bytes / COPIA_RITMO) * 3600000);
  const horas = 10;
  let ultima = 0;
  let copias = 0;
  for (let v = 1; v <= 50; v++) {
    const t = (v / 50) * horas * 3600000;
    if (t - ultima >= pausa) { copias += 1; ultima = t; }
  }
  return copias + 1;
}

const esperarHistoria = (page) => page.waitForFunction(() => !document.body.textContent.includes('Cargando…'), null, { timeout: 300000 });

async function serveMode(browser, dir, cifras, { soloInicio = false } = {}) {
  // Starts: a fresh serve mode and page each time, as a store owner starts the program.
  for (let r = 0; r < ROUNDS; r++) {
    const srv = await startServe({ dataDir: dir });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
    await conSesion(context, srv.url);
    await context.addInitScript({ content: `(${observar})();` });
    await context.exposeFunction('__velkLleno', () => { lleno += 1; });
    const page = await context.newPage();
    const t0 = Date.now();
    await page.goto(srv.url, { waitUntil: 'load' });
    await page.waitForFunction(inicioListo, null, { polling: 16, timeout: 300000 });
    cifras.inicioServe.push(Date.now() - t0);
    if (r < ROUNDS - 1 || soloInicio) {
      await page.waitForTimeout(5000); // the start's own copy
      await context.close();
      await srv.stop();
      continue;
    }
    await page.waitForTimeout(6000);

    // Sales, and the host's answers while the copy after each is written.
    await irA(page, 'Vender');
    const antes = escritos(srv.process.pid);
    for (let v = 0; v < ROUNDS; v++) {
      await page.locator('.vender-tile:not([disabled])').first().click();
      await page.getByRole('dialog').locator('button:not([disabled])').filter({ hasText: 'disp.' }).first().click();
      await page.getByRole('button', { name: 'Cerrar' }).click();
      const m = await medirEscritura(page, { boton: 'Cobrar $' }, '¡Venta registrada!');
      cifras.cobrarDurable.push(m.durable);
      cifras.cobrarVisto.push(m.visto);
      cifras.latencia.push(await latenciaMaxima(page, 6000));
      await page.getByRole('button', { name: 'Nueva venta' }).click();
    }
    // Everything the sales cost the disk, the automatic copies they were followed by included.
    cifras.bytesVentas = (escritos(srv.process.pid) - antes) / ROUNDS;
    // And what one copy of the store costs: one written now (as at close).
    const antesCopia = escritos(srv.process.pid);
    const copia = await page.evaluate(async () => {
      const p2 = (n) => String(n).padStart(2, '0');
      const d = new Date(Date.now() + 3600000);
      const stamp = `${d.getFullYear()}${p2(d.getMonth() + 1)}${p2(d.getDate())}-${p2(d.getHours())}${p2(d.getMinutes())}${p2(d.getSeconds())}`;
      const head = `{"app":"raruzu","ver":1,"ts":${d.getTime()},"data":{`;
      return window.velkHost.invoke('backup_snapshot', { name: `velk-tienda-${stamp}.json.br`, head, cuando: 'siempre' });
    });
    cifras.bytesCopia = escritos(srv.process.pid) - antesCopia;
    cifras.copiaArchivo = copia.bytes;

    // One product's stock.
    await irA(page, 'Inventario');
    await desbloquear(page);
    await page.getByTestId('producto').first().getByRole('button', { name: 'Tallas ▾' }).click();
    await page.locator('[aria-label^="Sumar "]').first().waitFor();
    for (let v = 0; v < ROUNDS; v++) {
      cifras.editar.push((await medirEscritura(page, '[aria-label^="Sumar "]')).durable);
      await page.waitForTimeout(300);
    }

    // Reports, once the whole history is in.
    await irA(page, 'Reportes');
    await esperarHistoria(page);
    await page.waitForFunction(reportesListo, null, { timeout: 300000 });
    for (let v = 0; v < ROUNDS; v++) {
      await irA(page, 'Inicio');
      await page.waitForFunction(inicioListo);
      cifras.reportes.push((await medirClick(page, 'Reportes', reportesListo)).frame);
    }

    // The raw export, and its import.
    await irA(page, 'Administrador');
    const carpeta = mkdtempSync(join(tmpdir(), 'velk-bench-export-'));
    try {
      const boton = page.getByRole('button', { name: 'Descargar respaldo', exact: true });
      const t1 = Date.now();
      const [descarga] = await Promise.all([page.waitForEvent('download', { timeout: 300000 }), boton.click()]);
      const archivo = join(carpeta, 'respaldo.json');
      await descarga.saveAs(archivo);
      cifras.exportar.push(Date.now() - t1);
      cifras.exportBytes = statSync(archivo).size;
      const t2 = Date.now();
      await page.getByTestId('respaldo-crudo-archivo').setInputFiles(archivo);
      const msg = page.getByText(/^(✓ Datos restaurados|Ese archivo no parece)/);
      await msg.waitFor({ timeout: 300000 });
      if (!(await msg.textContent()).startsWith('✓')) throw new Error(`the import was refused: ${await msg.textContent()}`);
      cifras.importar.push(Date.now() - t2);
      // The floor: the same file read and written once by python's json module.
      const t3 = Date.now();
      execFileSync('python3', ['-c', 'import json,sys; d=json.load(open(sys.argv[1])); json.dump(d, open(sys.argv[2], "w"))',
        archivo, join(carpeta, 'python.json')]);
      cifras.python.push(Date.now() - t3);
    } finally {
      rmSync(carpeta, { recursive: true, force: true });
    }
    await page.waitForTimeout(6000);
    await context.close();
    await srv.stop();
  }
}

async function ventana(xvfb, dir, cifras) {
  for (let r = 0; r < ROUNDS; r++) {
    const win = await startWindowSession({ display: xvfb.display, home: dir });
    try {
      for (;;) {
        if (await win.exec(`return (${inicioListo})()`).catch(() => false)) break;
        await new Promise((ok) => setTimeout(ok, 16));
      }
      cifras.inicioVentana.push(Date.now() - win.startedAt);
      if (r === ROUNDS - 1) {
        // At rest: the history loaded, the start's copy written.
        await new Promise((ok) => setTimeout(ok, 15000));
        const programa = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).find((d) => {
          try {
            return readFileSync(`/proc/${d}/cmdline`, 'utf8').includes('velk-raruzu')
              && readFileSync(`/proc/${d}/environ`, 'utf8').split('\0').includes(`HOME=${dir}`);
          } catch { return false; }
        });
        cifras.memoria = memoria(programa).rss;
      }
    } finally {
      await win.stop();
    }
  }
}

const nueva = () => ({ inicioServe: [], inicioVentana: [], cobrarDurable: [], cobrarVisto: [], editar: [], latencia: [],
  reportes: [], exportar: [], importar: [], python: [], memoria: 0, exportBytes: 0, bytesVentas: 0, bytesCopia: 0,
  copiaArchivo: 0 });

async function main() {
  exigirEjecutable();
  const browser = await launchBrowser();
  const xvfb = await startXvfb();
  const vacia = mkdtempSync(join(tmpdir(), 'velk-bench-vacia-'));
  const anios = mkdtempSync(join(tmpdir(), 'velk-bench-anios-'));
  const catalogo = mkdtempSync(join(tmpdir(), 'velk-bench-catalogo-'));
  const c = { vacia: nueva(), anios: nueva(), catalogo: nueva() };
  try {
    // The five-year store, and the same catalogue without any history, built in a page and
    // stored through the host's import.
    for (const [dir, opciones, titulo] of [[anios, {}, 'Five years'], [catalogo, { anios: 0 }, 'The catalogue alone']]) {
      const srv = await startServe({ dataDir: dir });
      const context = await browser.newContext();
      await conSesion(context, srv.url);
      const page = await context.newPage();
      await page.goto(srv.url);
      await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
      const t0 = Date.now();
      const datos = await sembrarTienda(page, opciones);
      console.log(`${titulo} seeded in ${Date.now() - t0} ms: ${datos.ventas} sales; `
        + Object.keys(datos.bytes).map((k) => `${k} ${mib(datos.bytes[k])}`).join(', '));
      await context.close();
      await srv.stop();
    }
    for (const [nombre, dir] of [['vacia', vacia], ['anios', anios]]) {
      await serveMode(browser, dir, c[nombre]);
      await ventana(xvfb, dir, c[nombre]);
    }
    await serveMode(browser, catalogo, c.catalogo, { soloInicio: true });
    await ventana(xvfb, catalogo, c.catalogo);
  } finally {
    await browser.close().catch(() => {});
    await xvfb.stop();
    for (const dir of [vacia, anios, catalogo]) rmSync(dir, { recursive: true, force: true });
  }

  const fila = (titulo, a, b, unidad = 'ms', meta = null) => {
    const ratio = b / a;
    const f = (x) => (unidad === 'MB' ? `${(x / 1048576).toFixed(0)} MB` : `${x.toFixed(0)} ms`);
    console.log(`${titulo.padEnd(46)} ${f(a).padStart(9)} ${f(b).padStart(9)}   ×${ratio.toFixed(2)}${meta ? ` (goal ≤ ×${meta})` : ''}`);
  };
  console.log(`\n${''.padEnd(46)} ${'empty'.padStart(9)} ${'5 years'.padStart(9)}   ratio  (medians of ${ROUNDS})`);
  fila('start → "Inicio" usable, serve mode', median(c.vacia.inicioServe), median(c.anios.inicioServe), 'ms', 1.5);
  fila('start → "Inicio" usable, window', median(c.vacia.inicioVentana), median(c.anios.inicioVentana), 'ms', 1.5);
  fila('"Cobrar" → sale and stock durable', median(c.vacia.cobrarDurable), median(c.anios.cobrarDurable), 'ms', 1.5);
  fila('"Cobrar" → "¡Venta registrada!"', median(c.vacia.cobrarVisto), median(c.anios.cobrarVisto), 'ms', 1.5);
  fila('one product\'s stock → durable (7 vs 500 products)', median(c.vacia.editar), median(c.anios.editar), 'ms', 1.2);
  fila('memory at rest, window (host + web + network)', c.vacia.memoria, c.anios.memoria, 'MB', 1.5);
  fila('slowest host answer while a copy is written', median(c.vacia.latencia), median(c.anios.latencia));
  fila('"Reportes" first render (to the next frame)', median(c.vacia.reportes), median(c.anios.reportes));
  fila('raw export → file saved', median(c.vacia.exportar), median(c.anios.exportar));
  fila('its import → "Datos restaurados"', median(c.vacia.importar), median(c.anios.importar));
  console.log(`export file: ${mib(c.vacia.exportBytes)} and ${mib(c.anios.exportBytes)}; storage-full events: ${lleno}`);
  // The import against its floor, in the same run on the same file.
  console.log(`\n${''.padEnd(46)} ${'python'.padStart(9)} ${'VELK'.padStart(9)}   ratio`);
  fila('raw import of the 5-year export (json load+dump)', median(c.anios.python), median(c.anios.importar), 'ms', 2);
  // Bytes written per sale, the copies included, over a day of 50 sales.
  for (const [titulo, x] of [['empty', c.vacia], ['5 years', c.anios]]) {
    const copias = dayOfCopies(x.copiaArchivo);
    const porVenta = x.bytesVentas + (copias * x.bytesCopia) / 50;
    console.log(`bytes written per sale, ${titulo}: ${(x.bytesVentas / 1024).toFixed(0)} KB a sale; a copy ${mib(x.bytesCopia)} `
      + `(file ${mib(x.copiaArchivo)}), ${copias} a day → ${(porVenta / 1024).toFixed(0)} KB a sale over a day of 50 (goal ≤ 1024 KB)`);
  }
  // What the history itself costs a start: five years against the same 500 photographed products
  // with no sales at all (the photos must load for the first screen's stock figures either way).
  console.log(`\n${''.padEnd(46)} ${'catalogue'.padStart(9)} ${'5 years'.padStart(9)}   ratio`);
  fila('start → "Inicio" usable, serve mode', median(c.catalogo.inicioServe), median(c.anios.inicioServe));
  fila('start → "Inicio" usable, window', median(c.catalogo.inicioVentana), median(c.anios.inicioVentana));
  // What the photos cost a start: 500 photographed products against the 7 starting ones.
  console.log(`\n${''.padEnd(46)} ${'empty'.padStart(9)} ${'catalog.'.padStart(9)}   ratio`);
  fila('start → "Inicio" usable, serve mode', median(c.vacia.inicioServe), median(c.catalogo.inicioServe), 'ms', 1.2);
  fila('start → "Inicio" usable, window', median(c.vacia.inicioVentana), median(c.catalogo.inicioVentana), 'ms', 1.2);
  fila('memory at rest, window (host + web + network)', c.catalogo.memoria, c.anios.memoria, 'MB');
  for (const k of ['inicioServe', 'inicioVentana', 'cobrarDurable', 'cobrarVisto', 'editar', 'latencia', 'reportes']) {
    const fila3 = [c.vacia, c.anios, c.catalogo].map((x) => x[k].map((n) => n.toFixed(0)).join(', '));
    console.log(`  ${k}: ${fila3.join(' | ')}`);
  }
  if (lleno > 0) {
    console.error('FAIL: a write was refused with years of data');
    process.exit(1);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
