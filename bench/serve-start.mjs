// Serve mode's start as the owner sees it: exec of `velk-raruzu --serve 0` → "Inicio" usable in
// headless Chromium (the printed address opened, as a person opens it), on an empty store and on
// five years of sales, beside its floor: the host's own start (exec → the address printed) plus a
// bare Chromium page (a trivial page from a plain Node server: navigation → its text on screen),
// both measured in the same rounds.
//
//   node bench/serve-start.mjs [rounds]        (9 by default)
//
// Rounds are interleaved (every side once a round, the order turning round by round) and figures
// are medians, so the machine's load falls on all sides alike. Goal: VELK's figure ≤ ×1.1 the floor.
// VELK_BENCH_TIENDAS=DIR keeps the seeded stores between runs (see tiendas.mjs);
// VELK_ANTES=/other/build/velk-raruzu adds that build on the same stores.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { cpus, loadavg } from 'node:os';
import { EXECUTABLE, launchBrowser } from '../e2e/harness.js';
import { exigirEjecutable, median } from './lib.mjs';
import { tiendas } from './tiendas.mjs';

const ROUNDS = Number(process.argv[2]) || 9;
const inicioListo = () => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Registrar una venta');
const bareListo = () => document.body && document.body.textContent.includes('Inicio');

/** One serve-mode start on `casa`: { impreso: exec → address printed, usable: exec → "Inicio" usable }. */
async function arrancarServe(browser, programa, casa) {
  const t0 = performance.now();
  const child = spawn(programa, ['--serve', '0'], {
    env: { ...process.env, HOME: casa, XDG_DATA_HOME: casa },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const exited = new Promise((r) => child.once('exit', r));
  try {
    const entrada = await new Promise((res, rej) => {
      let out = '';
      child.stdout.on('data', (d) => {
        out += d;
        const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?clave=[0-9a-f]+/);
        if (m) res(m[0]);
      });
      child.once('exit', (code) => rej(new Error(`serve mode exited (${code})`)));
    });
    const impreso = performance.now() - t0;
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(entrada, { waitUntil: 'commit' });
    await page.waitForFunction(inicioListo, null, { polling: 'raf', timeout: 60000 });
    const usable = performance.now() - t0;
    // The start's own work after the first screen (its copy, the rest of the history) ends before
    // the next start is measured, and the store is closed cleanly.
    await page.waitForTimeout(3000);
    await context.close();
    return { impreso, usable };
  } finally {
    child.kill('SIGTERM');
    await exited;
  }
}

/** A bare Chromium page: navigation → its text on screen, in a fresh context like VELK's. */
async function paginaDesnuda(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const t0 = performance.now();
  await page.goto(url, { waitUntil: 'commit' });
  await page.waitForFunction(bareListo, null, { polling: 'raf', timeout: 60000 });
  const ms = performance.now() - t0;
  await context.close();
  return ms;
}

const cifra = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${median(s).toFixed(0).padStart(5)} ms  (min ${s[0].toFixed(0)}, max ${s[s.length - 1].toFixed(0)})`;
};

async function main() {
  exigirEjecutable();
  const t = await tiendas();
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><html lang="es"><body style="background:#0a0e14;color:#fff"><h1>Inicio</h1></body></html>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const bareUrl = `http://127.0.0.1:${server.address().port}/`;
  const browser = await launchBrowser();
  const lados = [
    { nombre: 'VELK, empty store', programa: EXECUTABLE, casa: t.vacia },
    { nombre: 'VELK, five years', programa: EXECUTABLE, casa: t.anios },
  ];
  if (process.env.VELK_ANTES) {
    lados.push({ nombre: 'before, empty store', programa: process.env.VELK_ANTES, casa: t.vacia });
    lados.push({ nombre: 'before, five years', programa: process.env.VELK_ANTES, casa: t.anios });
  }
  const bare = { nombre: 'bare Chromium page', veces: [] };
  for (const l of lados) l.veces = [];
  try {
    // One of each first: caches, the browser's first contexts, each store's first open.
    await paginaDesnuda(browser, bareUrl);
    for (const l of lados) await arrancarServe(browser, l.programa, l.casa);
    for (let r = 0; r < ROUNDS; r++) {
      const todos = [bare, ...lados];
      for (let i = 0; i < todos.length; i++) {
        const l = todos[(i + r) % todos.length];
        l.veces.push(l === bare ? await paginaDesnuda(browser, bareUrl) : await arrancarServe(browser, l.programa, l.casa));
      }
    }
  } finally {
    await browser.close().catch(() => {});
    server.close();
    t.limpiar();
  }

  console.log(`serve mode, exec → "Inicio" usable, ${ROUNDS} interleaved rounds, ${cpus().length} cores, `
    + `load ${loadavg()[0].toFixed(1)} at the end`);
  console.log(`  ${bare.nombre.padEnd(24)} ${cifra(bare.veces)}`);
  const pagina = median(bare.veces);
  for (const l of lados) {
    const impreso = median(l.veces.map((v) => v.impreso));
    const usable = median(l.veces.map((v) => v.usable));
    console.log(`  ${l.nombre.padEnd(24)} ${cifra(l.veces.map((v) => v.usable))}   host's own start ${impreso.toFixed(0)} ms; `
      + `floor ${(impreso + pagina).toFixed(0)} ms, ×${(usable / (impreso + pagina)).toFixed(2)} (goal ≤ ×1.1)`);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
