// Sale screen timings with a catalogue of 2,000 products, in headless Chromium against serve mode:
//  - from a keystroke in the search field to the updated tile grid (DOM committed, then next frame);
//  - from "Cobrar" to the confirmation view.
// Usage: bash scripts/build.sh && node bench/sell-search.mjs [rounds]
import { launchBrowser, startServe } from '../e2e/harness.js';
import { filtrarProductos, TODAS } from '../ui/sell/carrito.js';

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

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(1)} ms, p90 ${q(0.9).toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms (n=${s.length})`;
};

// Sets the field's text as one keystroke would and waits for the grid to hold `esperado` tiles.
function teclear(page, texto, esperado) {
  return page.evaluate(([t, n]) => new Promise((res) => {
    const input = document.querySelector('input[aria-label="Buscar"]');
    const grid = document.querySelector('.vender-grid');
    const tiles = () => grid.querySelectorAll('.vender-tile:not([hidden])').length;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const t0 = performance.now();
    let hecho = false;
    const listo = () => {
      if (hecho || tiles() !== n || input.value !== t) return;
      hecho = true;
      mo.disconnect();
      const dom = performance.now() - t0;
      requestAnimationFrame(() => setTimeout(() => res({ dom, frame: performance.now() - t0 }), 0));
    };
    const mo = new MutationObserver(listo);
    mo.observe(grid, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['hidden'] });
    setter.call(input, t);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    queueMicrotask(listo);
    setTimeout(listo, 0);
  }), [texto, esperado]);
}

async function main() {
  const srv = await startServe();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(srv.url, { waitUntil: 'load' });
    const nav = page.getByRole('navigation', { name: 'Navegación' });
    await nav.waitFor();
    // Let the shell's first writes land before the catalogue replaces them.
    for (let i = 0; i < 50; i++) {
      const s = await page.evaluate(() => window.velkHost.invoke('store_load', {}));
      if (s.raruzu_productos) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    const productos = catalogo();
    await page.evaluate((v) => window.velkHost.invoke('store_set', { key: 'raruzu_productos', value: v }),
      JSON.stringify(productos));
    await page.reload({ waitUntil: 'load' });
    await nav.waitFor();
    await nav.getByRole('button', { name: 'Vender', exact: true }).click();
    await page.waitForFunction((n) => document.querySelectorAll('.vender-tile:not([hidden])').length === n, N);

    const frase = 'camisa n';
    const pasos = [];
    for (let i = 1; i <= frase.length; i++) pasos.push(frase.slice(0, i));
    for (let i = frase.length - 1; i >= 0; i--) pasos.push(frase.slice(0, i));
    const porPaso = new Map(pasos.map((p) => [p, { dom: [], frame: [] }]));
    const dom = [];
    const frame = [];
    for (let r = 0; r < ROUNDS; r++) {
      for (const t of pasos) {
        const m = await teclear(page, t, filtrarProductos(productos, t, TODAS).length);
        dom.push(m.dom);
        frame.push(m.frame);
        porPaso.get(t).dom.push(m.dom);
        porPaso.get(t).frame.push(m.frame);
      }
    }
    console.log(`Search over ${N} products, ${pasos.length} keystrokes × ${ROUNDS} rounds`);
    console.log(`  keystroke → grid updated (DOM): ${stats(dom)}`);
    console.log(`  keystroke → next frame:         ${stats(frame)}`);
    for (const [t, m] of porPaso) {
      const n = filtrarProductos(productos, t, TODAS).length;
      console.log(`    ${JSON.stringify(t).padEnd(11)} ${String(n).padStart(4)} tiles: ${stats(m.frame)}`);
    }

    const cobros = [];
    const cobrosFrame = [];
    for (let r = 0; r < ROUNDS * 2; r++) {
      await page.locator('.vender-tile:not([disabled]):not([hidden])').first().click();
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
      await page.waitForFunction(() => document.querySelectorAll('.vender-tile:not([hidden])').length > 0);
    }
    console.log(`"Cobrar" → confirmation (DOM):  ${stats(cobros)}`);
    console.log(`"Cobrar" → next frame:          ${stats(cobrosFrame)}`);
  } finally {
    await browser.close();
    await srv.stop();
  }
}

await main();
