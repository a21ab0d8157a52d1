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
import { abrir, corridas as ms, esperarQuieto, mib as mb, sembrarTienda } from './lib.mjs';

const REPEATS = Number(process.argv[2] || 7);

const { srv, context, page, cerrar } = await abrir({
  initScript: () => {
    window.__lleno = 0;
    window.addEventListener('velk-storage-full', () => { window.__lleno += 1; });
  },
});
try {
  // 1. The data, built in the page and stored through the bridge.
  const llenado = await sembrarTienda(page);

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
  await cerrar();
}
