// Pieces the benchmarks share: figures, serve mode with Chromium on a store that has had its first
// writes, seeding stored keys, and timing a keystroke to the redrawn list.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import { cpus, loadavg } from 'node:os';
import { EXECUTABLE, launchBrowser, startServe, conSesion } from '../e2e/harness.js';
import { abrirDueno } from '../e2e/ui-helpers.js';

const ordenar = (xs) => [...xs].sort((a, b) => a - b);

export const median = (xs) => ordenar(xs)[Math.floor(xs.length / 2)];

/** "median 12.3 ms, p90 15.0 ms, max 20.1 ms (n=7)". */
export function stats(xs) {
  const s = ordenar(xs);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(1)} ms, p90 ${q(0.9).toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms (n=${s.length})`;
}

/** "median 120 ms (runs: 118, 120, 131)". */
export const corridas = (xs) => `median ${median(xs).toFixed(0)} ms (runs: ${xs.map((x) => x.toFixed(0)).join(', ')})`;

export const mib = (n) => `${(n / 1024 / 1024).toFixed(1)} MiB`;

export function exigirEjecutable() {
  if (existsSync(EXECUTABLE)) return;
  console.error(`${EXECUTABLE} is missing: run bash scripts/build.sh first`);
  process.exit(2);
}

/** The shell's navigation, the sign that the store is loaded and the shell is drawn. */
export const navegacion = (page) => page.getByRole('navigation', { name: 'Navegación' });

/**
 * Opens a screen from the wide layout's sidebar and waits until it is the one shown (the browser
 * tests' own step waits with vitest's, which runs only inside vitest).
 */
export async function irA(page, label) {
  const boton = navegacion(page).getByRole('button', { name: label, exact: true });
  await boton.click();
  await boton.and(page.locator('[aria-current="page"]')).waitFor();
}

/**
 * Waits until the shell's first writes reached the host (the key exists in its store). A store
 * kept as records answers the list of its keys and writes nothing at start: nothing to wait for.
 */
export async function esperarPrimerasEscrituras(page, key = 'raruzu_productos') {
  for (let i = 0; i < 100; i++) {
    const s = await page.evaluate(() => window.velkHost.invoke('store_load', {}));
    if (s && (Array.isArray(s.claves) || s[key])) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`the shell never wrote ${key}`);
}

/**
 * With VELK_BENCH_DOCUMENTO set to a folder that `node ui/build.mjs --out DIR` made (of another
 * commit, say), the page's script, style sheet and chunks come from there instead of the
 * program's own: the same program and data, another document, for a before-and-after.
 */
async function otroDocumento(context) {
  const dir = process.env.VELK_BENCH_DOCUMENTO;
  if (!dir) return;
  console.log(`The document from ${dir}`);
  await context.route(/\/(app\.js|app\.css|chunks\/[^/?]+|fonts\/[^/?]+)$/, (route) => {
    const ruta = join(dir, new URL(route.request().url()).pathname);
    const tipo = { '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' }[extname(ruta)];
    route.fulfill({ status: 200, contentType: tipo || 'application/octet-stream', body: readFileSync(ruta) });
  });
}

/**
 * Serve mode (on `dataDir`, or a fresh folder) with headless Chromium and one page at the shell,
 * after its first writes. `initScript` runs in every page of the context before its scripts.
 * VELK_PROGRAMA names another build of the program to run.
 */
export async function abrir({ dataDir, width = 1280, height = 800, initScript, esperarClave } = {}) {
  exigirEjecutable();
  // VELK_PROGRAMA: another build of the program, for a before-and-after.
  const srv = await startServe({ ...(dataDir ? { dataDir } : {}), ...(process.env.VELK_PROGRAMA ? { programa: process.env.VELK_PROGRAMA } : {}) });
  const browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width, height }, acceptDownloads: true });
  await conSesion(context, srv.url);
  await otroDocumento(context);
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  await page.goto(srv.url, { waitUntil: 'load' });
  await navegacion(page).waitFor();
  await esperarPrimerasEscrituras(page, esperarClave);
  const cerrar = async () => {
    await browser.close().catch(() => {});
    await srv.stop();
  };
  return { srv, browser, context, page, nav: navegacion(page), cerrar };
}

/**
 * Stores texts (values already JSON-encoded, or values to encode) through the host's store, all
 * in one import. The page reloads to read them.
 */
export function sembrar(page, claves) {
  const textos = Object.fromEntries(Object.entries(claves)
    .map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]));
  return page.evaluate((t) => window.velkHost.invoke('store_import', { textos: t }), textos);
}

// In every page: when the host answered each write (a sale is one sale_record; serve mode's
// bridge posts each command with fetch; bodies go as Blobs, which cost the page's thread nothing
// under the driver), and refusals. An init script: `(${observar})();`.
export function observar() {
  window.__escrituras = [];
  const original = window.fetch;
  window.fetch = function observado(url, opts, ...resto) {
    const cmd = opts && opts.headers && opts.headers['X-Velk-Comando'];
    const cuerpo = opts && typeof opts.body === 'string' ? opts.body : null;
    const p = original.call(this, url, cuerpo ? { ...opts, body: new Blob([cuerpo]) } : opts, ...resto);
    if (cmd === 'store_write' || cmd === 'sale_record') p.then(() => window.__escrituras.push(performance.now()), () => {});
    return p;
  };
  window.addEventListener('velk-storage-full', () => { if (window.__velkLleno) window.__velkLleno(); });
}

/**
 * Clicks what `selector` finds (a CSS selector, or { boton: the start of a button's text }), then
 * waits for the next answered write (and `texto` on screen, if given): { durable, visto } in ms.
 * Needs `observar` in the page.
 */
export function medirEscritura(page, selector, texto) {
  return page.evaluate(([sel, t]) => new Promise((res) => {
    const el = typeof sel === 'string' ? document.querySelector(sel)
      : [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith(sel.boton));
    const t0 = performance.now();
    let visto = t ? null : 0;
    const mo = new MutationObserver(() => {
      if (visto === null && document.body.textContent.includes(t)) visto = performance.now() - t0;
    });
    if (t) mo.observe(document.body, { childList: true, subtree: true, characterData: true });
    const fin = () => {
      const e = window.__escrituras.find((x) => x > t0);
      if (e !== undefined && visto !== null) { mo.disconnect(); res({ durable: e - t0, visto }); } else setTimeout(fin, 1);
    };
    el.click();
    fin();
  }), [selector, texto]);
}

/**
 * Memory of a process and everything it started, in bytes: the sum of their resident sets (RSS)
 * and of their proportional sets (PSS: pages shared between them counted once, split).
 */
export function memoria(pid) {
  const hijos = new Map();
  for (const d of readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      const padre = readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ')[1];
      if (!hijos.has(padre)) hijos.set(padre, []);
      hijos.get(padre).push(d);
    } catch { /* gone */ }
  }
  let rss = 0;
  let pss = 0;
  const pila = [String(pid)];
  while (pila.length) {
    const p = pila.pop();
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${p}/status`, 'utf8'));
      if (m) rss += Number(m[1]) * 1024;
      const q = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (q) pss += Number(q[1]) * 1024;
    } catch { /* gone */ }
    pila.push(...(hijos.get(p) || []));
  }
  return { rss, pss };
}

/** One frame at 60 Hz, in ms: the unit of the screens' speed goals ("≤ 2 frames"). */
export const CUADRO_MS = 1000 / 60;

/**
 * Times to the next frame as frames at 60 Hz, each time rounded up: "median 1, p90 2, max 3
 * frames (n=7)". 1 means the result was on screen within one frame of the action.
 */
export function statsCuadros(xs) {
  const s = ordenar(xs.map((ms) => Math.ceil(ms / CUADRO_MS)));
  return `median ${s[Math.floor(s.length / 2)]}, p90 ${s[Math.min(s.length - 1, Math.floor(0.9 * s.length))]}, `
    + `max ${s[s.length - 1]} frames (n=${s.length})`;
}

/**
 * A figure over interleaved rounds beside its floor of `cuadros` frames at 60 Hz:
 * "min 9.8 / median 14.2 ms (n=12), floor 16.7 ms (1 frame): within".
 */
export function contraPiso(xs, cuadros = 1) {
  const piso = cuadros * CUADRO_MS;
  const s = ordenar(xs);
  const min = s[0];
  const med = s[Math.floor(s.length / 2)];
  let veredicto = 'over';
  if (med <= piso) veredicto = 'within';
  else if (min <= piso) veredicto = 'min within, median over';
  return `min ${min.toFixed(1)} / median ${med.toFixed(1)} ms (n=${s.length}), `
    + `floor ${piso.toFixed(1)} ms (${cuadros} frame${cuadros === 1 ? '' : 's'}): ${veredicto}`;
}

/**
 * What the page's thread did for an action measured with `teclear` or `medirClick`: the time to
 * the committed result, plus the frame's own work (style, layout, paint) from the frame's start.
 * What it leaves out is the wait for the display's next refresh, at most a frame: the time to the
 * next frame (`frame`) holds it.
 */
export const trabajo = (m) => m.dom + (m.frame - m.raf);

/** The load of the machine now: "load 2.31 (1 min) on 2 cores". */
export function carga() {
  return `load ${loadavg()[0].toFixed(2)} (1 min) on ${cpus().length} cores`;
}

/**
 * Sets a search field's text as one keystroke would, and times it until the result is committed
 * (inside `raiz`): `n` elements matching `contar`, or, given `listo` (a predicate run in the page),
 * until it holds. Answers the time to the committed DOM (`dom`), to the start of the next frame
 * (`raf`) and to its end (`frame`).
 */
export function teclear(page, { campo = 'input[aria-label="Buscar"]', raiz = 'body', contar, texto, n, listo }) {
  return page.evaluate(([campoSel, raizSel, contarSel, t, esperado, listoSrc]) => new Promise((res) => {
    const input = document.querySelector(campoSel);
    const root = document.querySelector(raizSel);
    const ok = listoSrc ? new Function(`return (${listoSrc})`)() : () => root.querySelectorAll(contarSel).length === esperado;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const t0 = performance.now();
    let hecho = false;
    const ver = () => {
      if (hecho || !ok() || input.value !== t) return;
      hecho = true;
      mo.disconnect();
      const dom = performance.now() - t0;
      requestAnimationFrame(() => {
        const raf = performance.now() - t0;
        setTimeout(() => res({ dom, raf, frame: performance.now() - t0 }), 0);
      });
    };
    const mo = new MutationObserver(ver);
    mo.observe(root, { childList: true, subtree: true, characterData: true, attributes: true });
    setter.call(input, t);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    queueMicrotask(ver);
    setTimeout(ver, 0);
  }), [campo, raiz, contar, texto, n, listo ? listo.toString() : null]);
}

/**
 * Five years of a store, built inside the page (no 60 MB round trip through the driver) and stored
 * through the host's store commands: 500 products, each with an inline ~280 px JPEG photo (random
 * bytes, so the base64 text is as long and as incompressible as a real photo's: 15–25 KB), sales
 * at 50 a day over `dias` days (five years' by default), and a year's worth of expenses per year.
 * Answers the write time, length and UTF-8 size of each key, the number of sales and the photo
 * sizes. An import is the owner's: the page proves the PIN first.
 */
export async function sembrarTienda(page, { anios = 5, dias = anios * 365, porDia = 50, productos: nProductos = 500 } = {}) {
  await abrirDueno(page);
  return page.evaluate(async ([dias, porDia, nProductos]) => {
    const rnd = (a, b) => a + Math.floor(Math.random() * (b - a + 1));
    const foto = () => {
      const bytes = crypto.getRandomValues(new Uint8Array(rnd(11500, 18700)));
      let bin = '';
      for (let i = 0; i < bytes.length; i += 8192) bin += String.fromCharCode(...bytes.subarray(i, i + 8192));
      return `data:image/jpeg;base64,${btoa(bin)}`;
    };
    const CATS = ['Vestidos', 'Pantalones', 'Tops', 'Calzado', 'Accesorios'];
    const EMO = ['👗', '👖', '👕', '👠', '👜'];
    const TALLAS = ['S', 'M', 'L', 'XL', '36', '37', '38', '39', '40'];
    const COLORES = ['Negro', 'Blanco', 'Azul', 'Rosa', 'Beige', 'Marrón'];
    const productos = [];
    const base = Date.now() - dias * 86400000;
    for (let i = 0; i < nProductos; i++) {
      const c = i % 5;
      productos.push({
        id: base + i * 1000, name: `Producto de prueba número ${i + 1}`, cat: CATS[c], emoji: EMO[c],
        cost: rnd(300, 2000) / 100, price: rnd(900, 6000) / 100, code: String(7590000000000 + i),
        img: foto(),
        variants: Array.from({ length: rnd(3, 6) }, (_, k) => ({
          talla: TALLAS[(i + k) % TALLAS.length], color: COLORES[(i + k) % COLORES.length], stock: rnd(0, 12),
        })),
      });
    }
    const ventas = [];
    for (let d = dias - 1; d >= 0; d--) {
      for (let s = porDia - 1; s >= 0; s--) {
        const ts = Date.now() - d * 86400000 - s * 600000;
        const items = Array.from({ length: rnd(1, 3) }, () => {
          const p = productos[rnd(0, nProductos - 1)];
          const v = p.variants[0];
          return { productId: p.id, talla: v.talla, color: v.color, name: `${p.name} (${v.talla} · ${v.color})`,
            qty: rnd(1, 2), price: p.price, cost: p.cost };
        });
        const subtotal = items.reduce((a, it) => a + it.qty * it.price, 0);
        const mixto = Math.random() < 0.2;
        ventas.push({
          id: ts, ts, items, total: subtotal, cost: items.reduce((a, it) => a + it.qty * it.cost, 0),
          method: mixto ? 'mixto' : 'pm', pagos: mixto ? [{ m: 'pm', monto: subtotal / 2 }, { m: 'efectivo', monto: subtotal / 2 }] : null,
          origen: 'Raruzu', subtotal, descuento: 0, iva: 0, empaque: 0, bcv: 92.47,
        });
      }
    }
    ventas.reverse();
    const gastos = Array.from({ length: Math.floor((dias * 12 * 10) / 365) }, (_, i) => ({
      id: base + i, ts: base + i * 3 * 86400000, concepto: `Gasto ${i}`, monto: rnd(500, 20000) / 100, cat: 'Otros',
    }));

    const textos = {
      raruzu_productos: JSON.stringify(productos),
      raruzu_ventas: JSON.stringify(ventas),
      raruzu_gastos: JSON.stringify(gastos),
    };
    // Each record's moment goes along, as the program's own imports send it.
    const pistas = {
      raruzu_productos: productos.map(() => null),
      raruzu_ventas: ventas.map((v) => v.ts),
      raruzu_gastos: gastos.map((g) => g.ts),
    };
    const tiempos = {};
    for (const [key, value] of Object.entries(textos)) {
      const t0 = performance.now();
      await window.velkHost.invoke('store_import', { textos: { [key]: value }, pistas: { [key]: pistas[key] } });
      tiempos[key] = performance.now() - t0;
    }
    const largo = Object.fromEntries(Object.entries(textos).map(([k, v]) => [k, v.length]));
    const bytes = Object.fromEntries(Object.entries(textos).map(([k, v]) => [k, new TextEncoder().encode(v).length]));
    const fotos = productos.map((p) => p.img.length);
    return { tiempos, largo, bytes, ventas: ventas.length, fotoMin: Math.min(...fotos), fotoMax: Math.max(...fotos) };
  }, [dias, porDia, nProductos]);
}

/**
 * Waits until the host answers a small command at once, twice in a row, and at least `minimo` ms
 * from now: a snapshot scheduled by the last writes (4 s after them) is then on disk.
 */
export async function esperarQuieto(page, minimo = 5000) {
  await page.waitForTimeout(minimo);
  let rapidas = 0;
  while (rapidas < 2) {
    const t0 = Date.now();
    await page.evaluate(() => window.velkHost.invoke('backup_list', {}));
    rapidas = Date.now() - t0 < 100 ? rapidas + 1 : 0;
    await page.waitForTimeout(200);
  }
}

// Clicks the button whose text is `texto` and waits until `listo` (a predicate source) holds:
// the time to the committed DOM (`dom`), to the start of the next frame (`raf`) and to its end
// (`frame`).
export function medirClick(page, texto, listo) {
  return page.evaluate(([t, src]) => new Promise((res) => {
    const ok = new Function(`return (${src})`)();
    const boton = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === t);
    const t0 = performance.now();
    let hecho = false;
    const ver = () => {
      if (hecho || !ok()) return;
      hecho = true;
      mo.disconnect();
      const dom = performance.now() - t0;
      requestAnimationFrame(() => {
        const raf = performance.now() - t0;
        setTimeout(() => res({ dom, raf, frame: performance.now() - t0 }), 0);
      });
    };
    const mo = new MutationObserver(ver);
    mo.observe(document.body, { childList: true, subtree: true, attributes: true });
    boton.click();
    ver();
  }), [texto, listo.toString()]);
}
