// What years of history cost the page when nobody asks for them: the first seconds after a start,
// a sale soon after the first screen, and memory at rest. Stores of 0, 91,250 (five years at 50 a
// day) and 300,000 sales, each with the same 500 photographed products and ten expenses a month,
// measured in interleaved rounds (every store, and every build compared, once per round, in an
// order that turns each round); each figure is given as the median of the rounds beside its
// ratio to the store without sales, with the rounds' spread.
//
//   bash scripts/build.sh && node bench/history-at-rest.mjs [rounds]
//   VELK_ANTES=/other/build/velk-raruzu node bench/history-at-rest.mjs   (another build in the same rounds)
//   VELK_BENCH_TIENDAS=/some/folder   keeps the seeded stores there between runs (seeding 300,000
//                                     sales takes a minute or two)
//
// Serve mode with Chromium (a fresh program and page per start):
//  - start → "Inicio" usable;
//  - the renderer's main thread busy in the 4 s after the page was asked for (Chromium's own
//    TaskDuration), of it running scripts (ScriptDuration), and the JS heap then and at rest
//    (20 s, after a garbage collection);
//  - "Cobrar" → "¡Venta registrada!" (and → the host's answer) 1.5 s after the first screen, and
//    again 10 s after it.
// The window (WebKitGTK under Xvfb): start → "Inicio" usable, and after 20 s at rest the memory of
// the program and the processes it started (host, web, network): RSS and PSS.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { conSesion, EXECUTABLE, launchBrowser, startServe } from '../e2e/harness.js';
import { irA } from '../e2e/ui-helpers.js';
import { startWindowSession, startXvfb } from '../e2e/window-driver.js';
import { carga, exigirEjecutable, median, medirEscritura, memoria, mib, observar, sembrarTienda } from './lib.mjs';

const ROUNDS = Number(process.argv[2]) || 3;
const REPOSO_MS = 20000;

const TIENDAS = [
  { nombre: 'empty', carpeta: 'vacia', dias: 0 },
  { nombre: '91k', carpeta: 'anios', dias: 5 * 365 },
  { nombre: '300k', carpeta: 'k300', dias: 6000 },
];

const PROGRAMAS = [{ nombre: 'this build', ruta: EXECUTABLE }];
if (process.env.VELK_ANTES) PROGRAMAS.unshift({ nombre: 'before', ruta: process.env.VELK_ANTES });

const inicioListo = () => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Registrar una venta');
const esperar = (ms) => new Promise((ok) => setTimeout(ok, ms));

/** A fresh serve mode on `dir` run by `programa`, with one page (not yet at the address). */
async function abrirServe(browser, dir, programa) {
  const srv = await startServe({ dataDir: dir, programa });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await conSesion(context, srv.url);
  await context.addInitScript({ content: `(${observar})();` });
  const page = await context.newPage();
  const cerrar = async () => {
    await context.close().catch(() => {});
    await srv.stop();
  };
  return { srv, context, page, cerrar };
}

/** The start's first seconds: to "Inicio", the renderer's work in 4 s, the heap then and at rest. */
async function primerosSegundos(browser, dir, programa, cifras) {
  const { srv, context, page, cerrar } = await abrirServe(browser, dir, programa);
  try {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metricas = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    const antes = await metricas();
    const t0 = Date.now();
    await page.goto(srv.url, { waitUntil: 'commit' });
    await page.waitForFunction(inicioListo, null, { polling: 16, timeout: 300000 });
    cifras.inicio.push(Date.now() - t0);
    await esperar(Math.max(0, t0 + 4000 - Date.now()));
    const m4 = await metricas();
    cifras.ocupado.push((m4.TaskDuration - antes.TaskDuration) * 1000);
    cifras.guion.push((m4.ScriptDuration - antes.ScriptDuration) * 1000);
    cifras.heap4.push(m4.JSHeapUsedSize);
    await esperar(Math.max(0, t0 + REPOSO_MS - Date.now()));
    await cdp.send('HeapProfiler.collectGarbage');
    cifras.heapReposo.push((await metricas()).JSHeapUsedSize);
  } finally {
    await cerrar();
  }
}

/** One product in the cart, from the first tile that sells. */
async function alCarrito(page) {
  await page.locator('.vender-tile:not([disabled])').first().click();
  await page.getByRole('dialog').locator('button:not([disabled])').filter({ hasText: 'disp.' }).first().click();
  await page.getByRole('button', { name: 'Cerrar' }).click();
}

/** "Cobrar" `ms` after the first screen (page time `inicio`): → "¡Venta registrada!" and → durable. */
async function cobrarA(page, inicio, ms) {
  const ahora = await page.evaluate(() => performance.now());
  const tarde = ahora - (inicio + ms);
  if (tarde < 0) await esperar(-tarde);
  const m = await medirEscritura(page, { boton: 'Cobrar $' }, '¡Venta registrada!');
  return { ...m, tarde: Math.max(0, tarde) };
}

/** A sale 1.5 s after the first screen, and another 10 s after it. */
async function ventasTempranas(browser, dir, programa, cifras) {
  const { srv, page, cerrar } = await abrirServe(browser, dir, programa);
  try {
    await page.goto(srv.url, { waitUntil: 'commit' });
    await page.waitForFunction(inicioListo, null, { polling: 16, timeout: 300000 });
    const inicio = await page.evaluate(() => performance.now());
    await irA(page, 'Vender');
    await alCarrito(page);
    const pronto = await cobrarA(page, inicio, 1500);
    cifras.venta15.push(pronto.visto);
    cifras.durable15.push(pronto.durable);
    cifras.tarde.push(pronto.tarde);
    await page.getByRole('button', { name: 'Nueva venta' }).click();
    await alCarrito(page);
    const luego = await cobrarA(page, inicio, 10000);
    cifras.venta10.push(luego.visto);
    cifras.durable10.push(luego.durable);
  } finally {
    await cerrar();
  }
}

/** The process of the window started on `dir`. */
function procesoDe(dir) {
  return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).find((d) => {
    try {
      return readFileSync(`/proc/${d}/cmdline`, 'utf8').includes('velk-raruzu')
        && readFileSync(`/proc/${d}/environ`, 'utf8').split('\0').includes(`HOME=${dir}`);
    } catch { return false; }
  });
}

async function ventana(xvfb, dir, programa, cifras) {
  const win = await startWindowSession({ display: xvfb.display, home: dir, programa });
  try {
    for (;;) {
      if (await win.exec(`return (${inicioListo})()`).catch(() => false)) break;
      await esperar(16);
    }
    cifras.inicioVentana.push(Date.now() - win.startedAt);
    await esperar(REPOSO_MS);
    const m = memoria(procesoDe(dir));
    cifras.rss.push(m.rss);
    cifras.pss.push(m.pss);
  } finally {
    await win.stop();
  }
}

const CIFRAS = {
  inicio: ['start → "Inicio" usable, serve mode', 'ms'],
  ocupado: ['renderer main thread busy, first 4 s', 'ms'],
  guion: ['  of it running scripts', 'ms'],
  heap4: ['JS heap at 4 s', 'MiB'],
  heapReposo: ['JS heap at rest (20 s, after a GC)', 'MiB'],
  venta15: ['"Cobrar" → "¡Venta registrada!", 1.5 s after', 'ms'],
  durable15: ['  → the host\'s answer', 'ms'],
  tarde: ['  (how late the click came)', 'ms'],
  venta10: ['"Cobrar" → "¡Venta registrada!", 10 s after', 'ms'],
  durable10: ['  → the host\'s answer', 'ms'],
  inicioVentana: ['start → "Inicio" usable, window', 'ms'],
  rss: ['memory at rest, window, RSS', 'MiB'],
  pss: ['memory at rest, window, PSS', 'MiB'],
};
const nuevas = () => Object.fromEntries(Object.keys(CIFRAS).map((k) => [k, []]));

async function sembrarSiFalta(browser, tienda, dir) {
  if (existsSync(join(dir, 'com.velk.raruzu', 'velk.sqlite'))) return;
  mkdirSync(dir, { recursive: true });
  const srv = await startServe({ dataDir: dir });
  const context = await browser.newContext();
  await conSesion(context, srv.url);
  const page = await context.newPage();
  try {
    await page.goto(srv.url);
    await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
    const t0 = Date.now();
    const datos = await sembrarTienda(page, { dias: tienda.dias });
    console.log(`${tienda.nombre} seeded in ${Date.now() - t0} ms: ${datos.ventas} sales; `
      + Object.keys(datos.bytes).map((k) => `${k} ${mib(datos.bytes[k])}`).join(', '));
  } finally {
    await context.close();
    await srv.stop();
  }
}

async function main() {
  exigirEjecutable();
  const guardar = process.env.VELK_BENCH_TIENDAS;
  const raiz = guardar || mkdtempSync(join(tmpdir(), 'velk-bench-historia-'));
  const browser = await launchBrowser();
  const xvfb = await startXvfb();
  const c = Object.fromEntries(PROGRAMAS.map((p) => [p.nombre, Object.fromEntries(TIENDAS.map((t) => [t.nombre, nuevas()]))]));
  try {
    for (const t of TIENDAS) await sembrarSiFalta(browser, t, join(raiz, t.carpeta));
    console.log(`${carga()}; ${ROUNDS} rounds`);
    for (let r = 0; r < ROUNDS; r++) {
      // Each round in another order, so no store or build always goes first.
      const pasos = PROGRAMAS.flatMap((p) => TIENDAS.map((t) => [p, t]));
      for (let i = 0; i < pasos.length; i++) {
        const [p, t] = pasos[(i + r) % pasos.length];
        const dir = join(raiz, t.carpeta);
        const cifras = c[p.nombre][t.nombre];
        await primerosSegundos(browser, dir, p.ruta, cifras);
        await ventasTempranas(browser, dir, p.ruta, cifras);
        await ventana(xvfb, dir, p.ruta, cifras);
      }
      console.log(`round ${r + 1} done (${carga()})`);
    }
  } finally {
    await browser.close().catch(() => {});
    await xvfb.stop();
    if (!guardar) rmSync(raiz, { recursive: true, force: true });
  }

  const f = (x, unidad) => (unidad === 'MiB' ? `${(x / 1048576).toFixed(1)}` : `${x.toFixed(0)}`);
  for (const p of PROGRAMAS) {
    console.log(`\n${p.nombre} (${p.ruta}): medians of ${ROUNDS}, [min–max], ratio to the empty store`);
    console.log(`${''.padEnd(48)}${TIENDAS.map((t) => t.nombre.padStart(24)).join('')}`);
    for (const [k, [titulo, unidad]] of Object.entries(CIFRAS)) {
      const base = median(c[p.nombre].empty[k]);
      const celdas = TIENDAS.map((t) => {
        const xs = c[p.nombre][t.nombre][k];
        const m = median(xs);
        const rango = `[${f(Math.min(...xs), unidad)}–${f(Math.max(...xs), unidad)}]`;
        const ratio = t.nombre === 'empty' || !base ? '' : ` ×${(m / base).toFixed(2)}`;
        return `${f(m, unidad)} ${rango}${ratio}`.padStart(24);
      });
      console.log(`${`${titulo} (${unidad})`.padEnd(48)}${celdas.join('')}`);
    }
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
