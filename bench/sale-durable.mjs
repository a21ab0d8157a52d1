// "Cobrar" → the sale and its stock change durable, at five years of a busy store (91,250 sales,
// 500 products with photos), beside what the disk itself costs: in one interleaved run, each round
// takes one sample of each of
//  1. the floor: one INSERT (a sale's row) and one UPDATE (the largest product's row) in one
//     transaction, WAL with synchronous=FULL, on the disk the store is on, with the system's
//     SQLite, the library the host uses (bench/sqlite-floor.py, through Python's sqlite3);
//  2. the host alone: the page's sale_record request sent straight to serve mode (as the page's
//     own tab, with its secret and page name), from the request written on an open connection to
//     the first byte of its answer;
//  3. the page: "Cobrar" clicked in Chromium → the answer to its sale_record arrives;
// and prints min and median of each and their ratios to the floor (goals: page ≤ ×10, host ≤ ×3).
// The machine is shared: ratios, not times.
//
//   bash scripts/build.sh && node bench/sale-durable.mjs [rounds]
//   VELK_PROGRAMA=/other/build/velk-raruzu node bench/sale-durable.mjs [rounds]   (another build)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { connect } from 'node:net';
import { conSesion, launchBrowser, startServe } from '../e2e/harness.js';
import { desbloquear } from '../e2e/ui-helpers.js';
import { esperarQuieto, exigirEjecutable, irA, median, sembrarTienda } from './lib.mjs';

const ROUNDS = Number(process.argv[2]) || 15;

// In the page: when each sale_record left and when its answer came, and the bridge's secret and
// page name, so the bench can speak as this tab.
function observar() {
  window.__ventas = [];
  const original = window.fetch;
  window.fetch = function observado(url, opts, ...resto) {
    const h = (opts && opts.headers) || {};
    if (h['X-Velk-Secret']) window.__puente = { secreto: h['X-Velk-Secret'], pagina: h['X-Velk-Pagina'] };
    const p = original.call(this, url, opts, ...resto);
    if (h['X-Velk-Comando'] === 'sale_record') {
      const sale = performance.now();
      p.then(() => window.__ventas.push({ sale, llega: performance.now() }), () => {});
    }
    return p;
  };
}

/**
 * Clicks "Cobrar" and waits for the answer to its sale_record: click → answer (`total`), click →
 * the request sent (`sale`), and the request → its answer as the page sees it (`vuelta`).
 */
function cobrar(page) {
  return page.evaluate(() => new Promise((res) => {
    const boton = [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Cobrar $'));
    const t0 = performance.now();
    const fin = () => {
      const v = window.__ventas.find((x) => x.sale >= t0);
      if (v) res({ total: v.llega - t0, sale: v.sale - t0, vuelta: v.llega - v.sale }); else setTimeout(fin, 1);
    };
    boton.click();
    fin();
  }));
}

/**
 * The host's own time on one request: from the request written whole on an open connection to the
 * first byte of its answer. A client library's own work (a fetch costs 1–3 ms here before the
 * request leaves and after the answer comes) is not the host's.
 */
function aLaEscucha(url, cabeceras, cuerpo) {
  const { hostname, port } = new URL(url);
  const cabeza = [`POST /__velk/invoke HTTP/1.1`, `Host: ${hostname}:${port}`,
    ...Object.entries(cabeceras).map(([k, v]) => `${k}: ${v}`), `Content-Length: ${Buffer.byteLength(cuerpo)}`, 'Connection: close', '', ''];
  const pedido = Buffer.from(cabeza.join('\r\n') + cuerpo);
  return new Promise((resolve, reject) => {
    const s = connect({ host: hostname, port: Number(port) }, () => {
      let t0;
      let t1 = 0;
      let respuesta = '';
      s.on('data', (d) => {
        if (!t1) t1 = performance.now();
        respuesta += d;
      });
      s.on('end', () => {
        if (!/^HTTP\/1\.1 200 /.test(respuesta)) reject(new Error(`sale_record answered ${respuesta.split('\r\n')[0]}`));
        else resolve(t1 - t0);
      });
      t0 = performance.now();
      s.write(pedido);
    });
    s.on('error', reject);
  });
}

/** The floor's process: one transaction per call. */
function piso(store, carpeta) {
  const py = spawn('python3', [join(dirname(fileURLToPath(import.meta.url)), 'sqlite-floor.py'), store, carpeta], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lineas = createInterface({ input: py.stdout })[Symbol.asyncIterator]();
  return {
    async listo() { return (await lineas.next()).value; },
    async una() {
      py.stdin.write('go\n');
      return Number((await lineas.next()).value);
    },
    cerrar() { py.stdin.end(); },
  };
}

async function main() {
  exigirEjecutable();
  const dir = mkdtempSync(join(tmpdir(), 'velk-bench-venta-'));
  const browser = await launchBrowser();
  let srv;
  let floor;
  try {
    srv = await startServe({ dataDir: dir, ...(process.env.VELK_PROGRAMA ? { programa: process.env.VELK_PROGRAMA } : {}) });
    let context = await browser.newContext();
    await conSesion(context, srv.url);
    let page = await context.newPage();
    await page.goto(srv.url);
    await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
    const datos = await sembrarTienda(page);
    console.log(`seeded: ${datos.ventas} sales, 500 products (photos ${datos.fotoMin}–${datos.fotoMax} bytes)`);
    await context.close();

    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await conSesion(context, srv.url);
    await context.addInitScript({ content: `(${observar})();` });
    page = await context.newPage();
    await page.goto(srv.url);
    await irA(page, 'Reportes');
    await desbloquear(page);
    await page.waitForFunction(() => !document.body.textContent.includes('Cargando…'), null, { timeout: 300000 });
    await irA(page, 'Vender');
    await esperarQuieto(page);
    const { secreto, pagina } = await page.evaluate(() => window.__puente);

    floor = piso(join(dir, 'com.velk.raruzu', 'velk.sqlite'), dir);
    console.log(`floor: ${await floor.listo()}`);

    // The host alone: a sale as the page sends it, of a product the page does not sell.
    const productos = await page.evaluate(() => window.velkHost.invoke('store_rows', { key: 'raruzu_productos', from: 0, count: 500 }));
    const at = productos.f.length - 1;
    const p = productos.f[at];
    const v = p.variants[0];
    let id = Date.now();
    async function hostSolo() {
      id += 1;
      const venta = { id, ts: id, items: [{ productId: p.id, talla: v.talla, color: v.color, name: `${p.name} (${v.talla} · ${v.color})`,
        qty: 1, price: p.price, cost: p.cost }], total: p.price, cost: p.cost, method: 'efectivo', pagos: null,
      origen: 'Raruzu', subtotal: p.price, descuento: 0, iva: 0, empaque: 0, bcv: 92.47 };
      const cuerpo = JSON.stringify({ venta: JSON.stringify(venta), stock: [{ productId: p.id, talla: v.talla, color: v.color, qty: 1 }], at: [at] });
      return aLaEscucha(srv.url, { Cookie: srv.sesion, 'Content-Type': 'application/json', 'X-Velk-Secret': secreto,
        'X-Velk-Comando': 'sale_record', 'X-Velk-Pagina': pagina }, cuerpo);
    }

    // Read calls the host makes for one sale (of every kind: the request's own, the store's pages
    // read again from the file and its log), from the process's own count.
    const lecturas = () => Number(/syscr:\s+(\d+)/.exec(readFileSync(`/proc/${srv.process.pid}/io`, 'utf8'))[1]);
    const leidas = [];
    const c = { piso: [], host: [], pagina: [] };
    const partes = { sale: [], vuelta: [] };
    for (let r = 0; r < ROUNDS; r++) {
      await page.locator('.vender-tile:not([disabled])').first().click();
      await page.getByRole('dialog').locator('button:not([disabled])').filter({ hasText: 'disp.' }).first().click();
      await page.getByRole('button', { name: 'Cerrar' }).click();
      c.piso.push(await floor.una());
      const r0 = lecturas();
      c.host.push(await hostSolo());
      leidas.push(lecturas() - r0);
      const m = await cobrar(page);
      c.pagina.push(m.total);
      partes.sale.push(m.sale);
      partes.vuelta.push(m.vuelta);
      await page.getByText('¡Venta registrada!').waitFor();
      await page.getByRole('button', { name: 'Nueva venta' }).click();
      // The copy after the sale (4 s later) is not what this measures.
      await esperarQuieto(page);
    }

    const min = (xs) => Math.min(...xs);
    const f = (x) => `${x.toFixed(2)} ms`;
    const fila = (titulo, xs, meta) => {
      const rmin = min(xs) / min(c.piso);
      const rmed = median(xs) / median(c.piso);
      console.log(`${titulo.padEnd(46)} ${f(min(xs)).padStart(10)} ${f(median(xs)).padStart(10)}   ×${rmin.toFixed(1)} / ×${rmed.toFixed(1)}${meta ? `  (goal ≤ ×${meta})` : ''}`);
    };
    console.log(`\n${''.padEnd(46)} ${'min'.padStart(10)} ${'median'.padStart(10)}   to the floor (min / median), ${ROUNDS} rounds`);
    fila('floor: INSERT + UPDATE, one transaction', c.piso);
    fila('the host alone: sale_record → answer', c.host, 3);
    fila('"Cobrar" → sale and stock durable', c.pagina, 10);
    fila('  of which "Cobrar" → the request sent', partes.sale);
    fila('  and the request → its answer in the page', partes.vuelta);
    console.log(`read calls of the host alone on a sale: median ${median(leidas)}, max ${Math.max(...leidas)}`);
    for (const k of Object.keys(c)) console.log(`  ${k}: ${c[k].map((x) => x.toFixed(2)).join(', ')}`);
  } finally {
    floor?.cerrar();
    await browser.close().catch(() => {});
    await srv?.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
