// Reports and home render timings in headless Chromium against serve mode, with a store of five
// years at 50 sales a day (91,250 sales) and 2,000 products, in interleaved rounds (each round:
// "Reportes", then 12 months, then "Inicio"):
//  - first render of the reports screen: click on "Reportes" → DOM committed, the page's work to
//    the end of the frame that shows it (goal: within three frames), and the time to that frame;
//  - the switch to 12 months;
//  - the home screen (click on "Inicio").
// Each figure is min / median beside its floor in frames at 60 Hz (one frame = 16.7 ms).
// Usage: bash scripts/build.sh && node bench/reports-render.mjs [rounds]
//        VELK_PROGRAMA=/other/build/velk-raruzu node bench/reports-render.mjs   (another build)
import { abrirDueno, desbloquear } from '../e2e/ui-helpers.js';
import { abrir, carga, contraPiso, medirClick, stats, trabajo } from './lib.mjs';

const ROUNDS = Number(process.argv[2]) || 7;
const ANIOS = 5;
const N_VENTAS = ANIOS * 365 * 50;
const N_PRODUCTOS = 2000;

// Builds the store's collections inside the page (no 30 MB round trip through the driver) and
// writes them through the host's store command. Deterministic: a small linear congruential source.
function sembrar([nVentas, nProductos, anios]) {
  let semilla = 12345;
  const rnd = () => { semilla = (semilla * 1103515245 + 12345) % 2147483648; return semilla / 2147483648; };
  const TIPOS = [['Vestido', '👗'], ['Jean', '👖'], ['Franela', '👕'], ['Zapato', '👟'], ['Cartera', '👜']];
  const productos = Array.from({ length: nProductos }, (_, i) => {
    const [tipo, emoji] = TIPOS[i % TIPOS.length];
    return { id: 1700000000000 + i, name: `${tipo} ${i + 1}`, cat: 'Otros', emoji, cost: 5 + (i % 20), price: 12 + (i % 30),
      variants: ['S', 'M', 'L'].map((talla, k) => ({ talla, color: 'Negro', stock: (i + k) % 5 })) };
  });
  const METODOS = ['pm', 'pdv', 'zelle', 'binance', 'efectivo'];
  const ahora = Date.now();
  const paso = (anios * 365 * 86400000) / nVentas;
  const ventas = [];
  const devoluciones = [];
  for (let i = 0; i < nVentas; i++) {
    const ts = Math.floor(ahora - i * paso - rnd() * paso);
    const items = [];
    const lineas = 1 + Math.floor(rnd() * 3);
    let total = 0;
    let cost = 0;
    for (let k = 0; k < lineas; k++) {
      const p = productos[Math.floor(rnd() * nProductos)];
      const qty = 1 + Math.floor(rnd() * 2);
      items.push({ productId: p.id, name: `${p.name} (M · Negro)`, talla: 'M', color: 'Negro', qty, price: p.price, cost: p.cost });
      total += p.price * qty;
      cost += p.cost * qty;
    }
    const mixto = rnd() < 0.1;
    const method = mixto ? 'mixto' : METODOS[Math.floor(rnd() * METODOS.length)];
    const pagos = mixto ? [{ m: 'pm', monto: total / 2 }, { m: 'efectivo', monto: total / 2 }] : null;
    const v = { id: ts, ts, items, total, cost, method, pagos, origen: 'Raruzu', subtotal: total, descuento: 0, iva: 0, empaque: 0 };
    if (rnd() < 0.02) {
      v.devuelta = true;
      v.devueltaTs = ts + 3600000;
      devoluciones.push({ id: ts + 3600000, ts: ts + 3600000, ventaId: v.id, total });
    }
    ventas.push(v);
  }
  const gastos = Array.from({ length: anios * 365 }, (_, i) => ({ id: ahora - i * 86400000, ts: ahora - i * 86400000,
    desc: 'Gasto', monto: 10 + (i % 40), cat: 'Otros' }));
  // With each record's moment, as the program's own imports send it: the page then holds this
  // month alone and the report reads the months before it from the host.
  const set = (key, value) => window.velkHost.invoke('store_import', { textos: { [key]: JSON.stringify(value) },
    pistas: { [key]: value.map((x) => (typeof x.ts === 'number' ? x.ts : null)) } });
  return Promise.all([set('raruzu_productos', productos), set('raruzu_ventas', ventas),
    set('raruzu_gastos', gastos), set('raruzu_devoluciones', devoluciones)]).then(() => ventas.length);
}

const reportesListo = () => !!document.querySelector('svg[aria-label="Flujo de caja mensual"]');
const doceListo = () => document.querySelectorAll('svg[aria-label="Flujo de caja mensual"] rect').length === 24;
const homeListo = () => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Registrar una venta');

async function main() {
  const { page, nav, cerrar } = await abrir({ esperarClave: 'raruzu_ventas' });
  try {
    const t0 = Date.now();
    await abrirDueno(page);
    await page.evaluate(sembrar, [N_VENTAS, N_PRODUCTOS, ANIOS]);
    console.log(`Seeded ${N_VENTAS} sales over ${ANIOS} years and ${N_PRODUCTOS} products in ${Date.now() - t0} ms`);
    const t1 = Date.now();
    await page.reload({ waitUntil: 'load' });
    await nav.waitFor();
    console.log(`Reload to the shell (store load and parse, first home render): ${Date.now() - t1} ms`);
    const t2 = Date.now();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    console.log(`  then idle after: ${Date.now() - t2} ms`);

    await nav.getByRole('button', { name: 'Reportes', exact: true }).click();
    await desbloquear(page);
    await page.waitForFunction(reportesListo);
    await nav.getByRole('button', { name: 'Inicio', exact: true }).click();
    await page.waitForFunction(homeListo);

    const r = { rep: [], doce: [], home: [] };
    console.log(`Before: ${carga()}`);
    // Each click once the last screen is seen, as a person clicks.
    const clic = async (texto, listo) => { await page.waitForTimeout(300); return medirClick(page, texto, listo); };
    for (let i = 0; i < ROUNDS; i++) {
      r.rep.push(await clic('Reportes', reportesListo));
      r.doce.push(await clic('12 meses', doceListo));
      r.home.push(await clic('Inicio', homeListo));
    }
    console.log(`After:  ${carga()}`);
    for (const [titulo, ms, cuadros] of [['Reports, first render', r.rep, 3], ['Switch to 12 months', r.doce, 3],
      ['Home screen', r.home, 1]]) {
      console.log(`${titulo}:`);
      console.log(`  → DOM committed:            ${contraPiso(ms.map((m) => m.dom), cuadros)}`);
      console.log(`  page's work, to its frame:  ${contraPiso(ms.map(trabajo), cuadros)}`);
      console.log(`  → next frame (with the wait for the display's refresh): ${stats(ms.map((m) => m.frame))}`);
    }
    if (process.env.VELK_SHOTS) {
      await medirClick(page, 'Reportes', reportesListo);
      await page.screenshot({ path: `${process.env.VELK_SHOTS}/reportes-bench.png`, fullPage: true, animations: 'disabled' });
    }
  } finally {
    await cerrar();
  }
}

await main();
