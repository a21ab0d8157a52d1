// Sale screen timings with a catalogue of 2,000 products, in headless Chromium against serve mode:
//  - from a keystroke in the search field (words, as the cashier types them) to the updated tile
//    grid: DOM committed and the page's work to the end of its frame (goal: within one frame),
//    min / median beside that floor (16.7 ms at 60 Hz), and the time to the next frame;
//  - from "Cobrar" to the confirmation view.
// Usage: bash scripts/build.sh && node bench/sell-search.mjs [rounds]
import { filtrarProductos, TODAS } from '../ui/sell/carrito.js';
import { abrir, carga, contraPiso, sembrar, stats, teclear as medirTecla, trabajo } from './lib.mjs';

const ROUNDS = Number(process.argv[2]) || 5;
const N = 2000;
const TIPOS = [['Vestido', 'Vestidos', '👗'], ['Jean', 'Pantalones', '👖'], ['Franela', 'Tops', '👕'],
  ['Camisa', 'Tops', '👔'], ['Zapato', 'Calzado', '👟'], ['Cartera', 'Accesorios', '👜'], ['Short', 'Deportivo', '🩳'],
  ['Blusa', 'Tops', '👚']];
const COLORES = ['Negro', 'Blanco', 'Rosa', 'Azul', 'Beige'];

function catalogo() {
  return Array.from({ length: N }, (_, i) => {
    const [tipo, cat, emoji] = TIPOS[i % TIPOS.length];
    const color = COLORES[i % COLORES.length];
    return { id: 1700000000000 + i, name: `${tipo} ${color.toLowerCase()} ${i + 1}`, cat, emoji, cost: 5 + (i % 20),
      price: 12 + (i % 30), codigo: `759${String(i).padStart(7, '0')}`,
      variants: ['S', 'M', 'L'].map((talla, k) => ({ talla, color, stock: (i + k) % 4 })) };
  });
}

// The grid lists `n` products (it draws the tiles the window shows) or, for none, says so.
const gridCon = (n) => new Function(`return () => { const g = document.querySelector('[data-productos]');
  if (!g || g.dataset.productos !== '${n}') return false;
  return ${n} === 0 ? g.textContent.includes('No hay productos') : !!g.querySelector('.vender-tile'); }`)();

// Sets the field's text as one keystroke would and waits for the grid to list `esperado` products.
const teclear = (page, texto, esperado) => medirTecla(page, { raiz: '.vender-grid', listo: gridCon(esperado), texto });

async function main() {
  // The shell's first writes land before the catalogue replaces them.
  const { page, nav, cerrar } = await abrir();
  try {
    const productos = catalogo();
    await sembrar(page, { raruzu_productos: productos });
    await page.reload({ waitUntil: 'load' });
    await nav.waitFor();
    await nav.getByRole('button', { name: 'Vender', exact: true }).click();
    await page.waitForFunction(gridCon(N));

    // A word no category or code holds: every version of the search finds the same products for
    // each of its letters, so a before-and-after (VELK_BENCH_DOCUMENTO) compares like with like.
    const frase = 'blanco';
    const pasos = [];
    for (let i = 1; i <= frase.length; i++) pasos.push(frase.slice(0, i));
    for (let i = frase.length - 1; i >= 0; i--) pasos.push(frase.slice(0, i));
    const porPaso = new Map(pasos.map((p) => [p, []]));
    const todas = [];
    console.log(`Before: ${carga()}`);
    for (let r = 0; r < ROUNDS; r++) {
      for (const t of pasos) {
        // About ten keys a second, as a person types.
        await page.waitForTimeout(100);
        const m = await teclear(page, t, filtrarProductos(productos, t, TODAS).length);
        todas.push(m);
        porPaso.get(t).push(m);
      }
    }
    console.log(`After:  ${carga()}`);
    console.log(`Search over ${N} products, ${pasos.length} keystrokes × ${ROUNDS} rounds`);
    console.log(`  keystroke → grid updated (DOM):          ${contraPiso(todas.map((m) => m.dom))}`);
    console.log(`  page's work, keystroke → end of its frame: ${contraPiso(todas.map(trabajo))}`);
    console.log(`  keystroke → next frame (with the wait for the display's refresh): ${stats(todas.map((m) => m.frame))}`);
    for (const [t, ms] of porPaso) {
      const n = filtrarProductos(productos, t, TODAS).length;
      console.log(`    ${JSON.stringify(t).padEnd(11)} ${String(n).padStart(4)} products, page's work: ${contraPiso(ms.map(trabajo))}`);
    }

    const cobros = [];
    const cobrosFrame = [];
    for (let r = 0; r < ROUNDS * 2; r++) {
      await page.locator('.vender-tile:not([disabled])').first().click();
      await page.getByRole('dialog').locator('button:not([disabled])').filter({ hasText: 'disp.' }).first().click();
      await page.getByRole('button', { name: 'Cerrar' }).click();
      const m = await page.evaluate(() => new Promise((res) => {
        const boton = [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Cobrar $'));
        const t0 = performance.now();
        const mo = new MutationObserver(() => {
          if (!document.body.textContent.includes('¡Venta registrada!')) return;
          mo.disconnect();
          const dom = performance.now() - t0;
          requestAnimationFrame(() => setTimeout(() => res({ dom, frame: performance.now() - t0 }), 0));
        });
        mo.observe(document.body, { childList: true, subtree: true });
        boton.click();
      }));
      cobros.push(m.dom);
      cobrosFrame.push(m.frame);
      await page.getByRole('button', { name: 'Nueva venta' }).click();
      await page.waitForFunction(() => document.querySelectorAll('.vender-tile').length > 0);
    }
    console.log(`"Cobrar" → confirmation (DOM):  ${stats(cobros)}`);
    console.log(`"Cobrar" → next frame:          ${stats(cobrosFrame)}`);
  } finally {
    await cerrar();
  }
}

await main();
