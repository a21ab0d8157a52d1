// Reports and home render timings in headless Chromium against serve mode, with a store of
// 100,000 sales over three years and 2,000 products:
//  - first render of the reports screen (click on "Reportes" → DOM committed, then next frame);
//  - the switch to 12 months;
//  - the home screen (click on "Inicio").
// Usage: bash scripts/build.sh && node bench/reports-render.mjs [rounds]
import { desbloquear } from '../e2e/ui-helpers.js';
import { abrir, medirClick, stats } from './lib.mjs';

const ROUNDS = Number(process.argv[2]) || 7;
const N_VENTAS = 100000;
const N_PRODUCTOS = 2000;
const ANIOS = 3;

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
  const set = (key, value) => window.velkHost.invoke('store_import', { textos: { [key]: JSON.stringify(value) } });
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

    const r = { rep: [], repF: [], doce: [], doceF: [], home: [], homeF: [] };
    for (let i = 0; i < ROUNDS; i++) {
      const a = await medirClick(page, 'Reportes', reportesListo);
      r.rep.push(a.dom); r.repF.push(a.frame);
      const b = await medirClick(page, '12 meses', doceListo);
      r.doce.push(b.dom); r.doceF.push(b.frame);
      const c = await medirClick(page, 'Inicio', homeListo);
      r.home.push(c.dom); r.homeF.push(c.frame);
    }
    console.log(`Reports, first render (DOM):   ${stats(r.rep)}`);
    console.log(`Reports, first render (frame): ${stats(r.repF)}`);
    console.log(`Switch to 12 months (DOM):     ${stats(r.doce)}`);
    console.log(`Switch to 12 months (frame):   ${stats(r.doceF)}`);
    console.log(`Home screen (DOM):             ${stats(r.home)}`);
    console.log(`Home screen (frame):           ${stats(r.homeF)}`);
    if (process.env.VELK_SHOTS) {
      await medirClick(page, 'Reportes', reportesListo);
      await page.screenshot({ path: `${process.env.VELK_SHOTS}/reportes-bench.png`, fullPage: true, animations: 'disabled' });
    }
  } finally {
    await cerrar();
  }
}

await main();
