// Capacity and cost of the store (not a test; prints figures, never fails on them).
//
//   node bench/store-capacity.mjs [repeats]
//
// Serve mode of the real host with headless Chromium, on a fresh data folder:
// 1. 500 products, each with an inline ~280 px JPEG photo (random bytes, so the base64 text is as
//    long and as incompressible as a real photo's: 15–25 KB), and five years of sales at 50 a day,
//    plus a year's worth of expenses, every key stored through the host's store commands.
// 2. A start of the document on that store: navigation → shell drawn, and any "velk-storage-full".
// 3. A stock change → its durable write: the document's own path for one change (encode the whole
//    product list, one store_set that answers once SQLite has it on disk), and a whole sale
//    (products and sales lists, in order).
// 4. One automatic snapshot of that store (backup_write of the whole map).
// 5. The size of the store's file on disk.
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { EXECUTABLE, launchBrowser, startServe } from '../e2e/harness.js';

const REPEATS = Number(process.argv[2] || 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (xs) => `median ${median(xs).toFixed(0)} ms (runs: ${xs.map((x) => x.toFixed(0)).join(', ')})`;
const mb = (n) => `${(n / 1024 / 1024).toFixed(1)} MiB`;

/**
 * Waits until the host answers a small command at once, twice in a row, and at least 5 s after the
 * page's start: the start's own scheduled snapshot (4 s after its writes) is then on disk.
 */
async function esperarQuieto(page) {
  await page.waitForTimeout(5000);
  let rapidas = 0;
  while (rapidas < 2) {
    const t0 = Date.now();
    await page.evaluate(() => window.velkHost.invoke('backup_list', {}));
    rapidas = Date.now() - t0 < 100 ? rapidas + 1 : 0;
    await page.waitForTimeout(200);
  }
}

if (!existsSync(EXECUTABLE)) {
  console.error(`${EXECUTABLE} is missing: run bash scripts/build.sh first`);
  process.exit(2);
}

const srv = await startServe();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await context.addInitScript(() => {
    window.__lleno = 0;
    window.addEventListener('velk-storage-full', () => { window.__lleno += 1; });
  });
  await page.goto(srv.url, { waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();

  // 1. The data, built in the page and stored through the bridge.
  const llenado = await page.evaluate(async () => {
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
    const base = Date.now() - 5 * 365 * 86400000;
    for (let i = 0; i < 500; i++) {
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
    const dias = 5 * 365;
    for (let d = dias - 1; d >= 0; d--) {
      for (let s = 49; s >= 0; s--) {
        const ts = Date.now() - d * 86400000 - s * 600000;
        const items = Array.from({ length: rnd(1, 3) }, () => {
          const p = productos[rnd(0, 499)];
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
    const gastos = Array.from({ length: 5 * 12 * 10 }, (_, i) => ({
      id: base + i, ts: base + i * 3 * 86400000, concepto: `Gasto ${i}`, monto: rnd(500, 20000) / 100, cat: 'Otros',
    }));

    const textos = {
      raruzu_productos: JSON.stringify(productos),
      raruzu_ventas: JSON.stringify(ventas),
      raruzu_gastos: JSON.stringify(gastos),
    };
    const tiempos = {};
    for (const [key, value] of Object.entries(textos)) {
      const t0 = performance.now();
      await window.velkHost.invoke('store_set', { key, value });
      tiempos[key] = performance.now() - t0;
    }
    const largo = Object.fromEntries(Object.entries(textos).map(([k, v]) => [k, v.length]));
    const bytes = Object.fromEntries(Object.entries(textos).map(([k, v]) => [k, new TextEncoder().encode(v).length]));
    const fotos = productos.map((p) => p.img.length);
    return { tiempos, largo, bytes, ventas: ventas.length, fotoMin: Math.min(...fotos), fotoMax: Math.max(...fotos) };
  });

  console.log('Data stored through store_set:');
  for (const k of Object.keys(llenado.largo)) {
    console.log(`  ${k.padEnd(18)} ${mb(llenado.bytes[k]).padStart(9)} UTF-8, written in ${llenado.tiempos[k].toFixed(0)} ms`);
  }
  console.log(`  (${llenado.ventas} sales; photos ${llenado.fotoMin}–${llenado.fotoMax} characters of data URL each)`);

  // 2. Starts of the document on the full store, each in a fresh page once the host is idle (a
  //    closed window runs no unload snapshot; the previous start's snapshot has been written).
  const arranques = [];
  let actual = page;
  for (let i = 0; i < Math.min(REPEATS, 5); i++) {
    await esperarQuieto(actual);
    await actual.close();
    actual = await context.newPage();
    const t0 = Date.now();
    await actual.goto(srv.url, { waitUntil: 'load' });
    await actual.getByRole('navigation', { name: 'Navegación' }).waitFor();
    arranques.push(Date.now() - t0);
  }
  const tras = await actual.evaluate(async () => {
    const m = await window.velkHost.invoke('store_load', {});
    return { lleno: window.__lleno, claves: Object.keys(m).length, productos: m.raruzu_productos.length, ventas: m.raruzu_ventas.length };
  });
  console.log(`Start on the full store (open → shell drawn): ${ms(arranques)}`);
  console.log(`  storage-full events: ${tras.lleno}; keys stored: ${tras.claves}; products and sales kept whole: ${
    tras.productos === llenado.largo.raruzu_productos && tras.ventas === llenado.largo.raruzu_ventas}`);
  await esperarQuieto(actual);

  // 3. A stock change, and a whole sale, to their durable writes (the document's own path).
  const cambio = await actual.evaluate(async (repeats) => {
    const m = await window.velkHost.invoke('store_load', {});
    const productos = JSON.parse(m.raruzu_productos);
    const ventas = JSON.parse(m.raruzu_ventas);
    const stock = [];
    const json = [];
    const venta = [];
    for (let r = 0; r < repeats; r++) {
      const t0 = performance.now();
      const p = productos[r % productos.length];
      p.variants[0].stock = Math.max(0, p.variants[0].stock - 1);
      const texto = JSON.stringify(productos);
      const tj = performance.now();
      await window.velkHost.invoke('store_set', { key: 'raruzu_productos', value: texto });
      stock.push(performance.now() - t0);
      json.push(tj - t0);

      const t1 = performance.now();
      p.variants[0].stock = Math.max(0, p.variants[0].stock - 1);
      ventas.unshift({ ...ventas[0], id: Date.now(), ts: Date.now() });
      await window.velkHost.invoke('store_set', { key: 'raruzu_productos', value: JSON.stringify(productos) });
      await window.velkHost.invoke('store_set', { key: 'raruzu_ventas', value: JSON.stringify(ventas) });
      venta.push(performance.now() - t1);
    }
    return { stock, venta, json };
  }, REPEATS);
  console.log(`Stock change → durable write (encode products + store_set): ${ms(cambio.stock)}`);
  await esperarQuieto(actual);
  console.log(`  of which encoding the product list: ${ms(cambio.json)}`);
  console.log(`Sale → both lists durable (products, then sales): ${ms(cambio.venta)}`);

  await esperarQuieto(actual);
  // 4. One automatic snapshot of the whole store.
  const copia = await actual.evaluate(async (repeats) => {
    const out = [];
    let largo = 0;
    for (let r = 0; r < Math.min(repeats, 3); r++) {
      const t0 = performance.now();
      const data = await window.velkHost.invoke('store_load', {});
      const contents = JSON.stringify({ app: 'raruzu', ver: 1, ts: Date.now(), data });
      largo = contents.length;
      await window.velkHost.invoke('backup_write', { name: `velk-tienda-bench-${r}.json`, contents });
      await window.velkHost.invoke('backup_list', {});
      out.push(performance.now() - t0);
    }
    return { out, largo };
  }, REPEATS);
  console.log(`Snapshot of the whole store (read, encode, backup_write, backup_list): ${ms(copia.out)}; ${mb(copia.largo)} per file`);

  // 5. The store on disk.
  const dir = join(srv.dataHome, 'com.velk.raruzu');
  const archivos = existsSync(dir) ? readdirSync(dir).filter((n) => n.startsWith('velk.sqlite')) : [];
  for (const n of archivos) console.log(`Store file ${n}: ${mb(statSync(join(dir, n)).size)}`);
  await context.close();
} finally {
  await browser.close();
  await srv.stop();
}
