// Inventory screen with 2,000 products (300 with photos), in headless Chromium against serve mode,
// in interleaved rounds (each round opens the screen, then types a search and clears it), so a
// change in the shared machine's load weighs on every figure alike:
//  - first render: from the navigation click to the list committed (the rows the window shows),
//    the page's work to the end of the frame that shows it (goal: within one frame), the time to
//    that frame, and every drawn photo decoded;
//  - a search keystroke: from the input event to the filtered list committed, the page's work to
//    the end of its frame (goal: within one frame) and the time to that frame; the first letter
//    and the search cleared back to all 2,000 apart;
//  - the size of the stored product list.
// Each figure is min / median beside its floor (one frame at 60 Hz = 16.7 ms).
// Usage: bash scripts/build.sh && node bench/inventory-render.mjs [rounds]
import { desbloquear, irA } from '../e2e/ui-helpers.js';
import { abrir, carga, contraPiso, sembrar, stats, teclear as medirTecla, trabajo } from './lib.mjs';
import { filas, listaVisible } from '../ui/inventory/lista.js';

const ROUNDS = Number(process.argv[2]) || 5;
const N = 2000;
const CON_FOTO = 300;
const TIPOS = [['Vestido', 'Vestidos', '👗'], ['Jean', 'Pantalones', '👖'], ['Franela', 'Tops', '👕'],
  ['Camisa', 'Tops', '👔'], ['Zapato', 'Calzado', '👟'], ['Cartera', 'Accesorios', '👜'], ['Short', 'Deportivo', '🩳'],
  ['Blusa', 'Tops', '👚']];
const COLORES = ['Negro', 'Blanco', 'Rosa', 'Azul', 'Beige'];

function catalogo(fotos) {
  return Array.from({ length: N }, (_, i) => {
    const [tipo, cat, emoji] = TIPOS[i % TIPOS.length];
    const color = COLORES[i % COLORES.length];
    const p = { id: 1700000000000 + i, name: `${tipo} ${color.toLowerCase()} ${i + 1}`, cat, emoji };
    if (i % Math.floor(N / CON_FOTO) === 0 && fotos.length) p.img = fotos.pop();
    if (i % 3 === 0) p.codigo = `759${String(i).padStart(7, '0')}`;
    return { ...p, cost: 5 + (i % 20), price: 12 + (i % 30),
      variants: ['S', 'M', 'L', 'XL'].map((talla, k) => ({ talla, color, stock: (i + k) % 5 })) };
  });
}

/**
 * Photo-like JPEGs made the way the editor stores them (at most 280 px, quality 0.72): gradients
 * with shapes and grain, so they compress like real pictures rather than flat colour.
 */
function hacerFotos(page, n) {
  return page.evaluate(async (n) => {
    const out = [];
    for (let k = 0; k < n; k++) {
      const w = 280;
      const h = 180 + (k % 5) * 25;
      const c = document.createElement('canvas');
      c.width = w; c.height = h;
      const ctx = c.getContext('2d');
      const g = ctx.createLinearGradient(0, 0, w, h);
      g.addColorStop(0, `hsl(${(k * 37) % 360} 55% 60%)`);
      g.addColorStop(1, `hsl(${(k * 37 + 90) % 360} 45% 30%)`);
      ctx.fillStyle = g;
      ctx.fillRect(0, 0, w, h);
      for (let s = 0; s < 12; s++) {
        ctx.fillStyle = `hsla(${(k * 11 + s * 29) % 360} 60% 50% / .6)`;
        ctx.beginPath();
        ctx.ellipse((s * 53 + k) % w, (s * 31 + k * 7) % h, 20 + (s % 4) * 12, 14 + (s % 3) * 10, s, 0, Math.PI * 2);
        ctx.fill();
      }
      const img = ctx.getImageData(0, 0, w, h);
      let seed = k + 1;
      for (let i = 0; i < img.data.length; i += 4) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        const d = (seed % 41) - 20;
        img.data[i] += d; img.data[i + 1] += d; img.data[i + 2] += d;
      }
      ctx.putImageData(img, 0, 0);
      out.push(c.toDataURL('image/jpeg', 0.72));
    }
    return out;
  }, n);
}

// The list holds `n` products when its count says so and, unless it is empty, a row is drawn.
const listaCon = (n) => new Function(`return () => { const l = document.querySelector('.inv-lista');
  if (${n} === 0) return !l && document.body.textContent.includes('No hay productos todavía');
  return !!l && l.dataset.filas === '${n}' && !!l.querySelector('[data-testid="producto"]'); }`)();

// Clicks the navigation entry and waits for the list of `n` products, the next frame (its start
// and its end), and every photo drawn by then decoded.
function primerRender(page, n) {
  return page.evaluate(([n, listoSrc]) => new Promise((res) => {
    const listo = new Function(`return (${listoSrc})`)();
    const nav = document.querySelector('nav[aria-label="Navegación"]');
    const boton = [...nav.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Inventario');
    const t0 = performance.now();
    let hecho = false;
    const ver = () => {
      if (hecho || !listo()) return;
      hecho = true;
      mo.disconnect();
      const dom = performance.now() - t0;
      requestAnimationFrame(() => {
        const raf = performance.now() - t0;
        setTimeout(async () => {
          const frame = performance.now() - t0;
          const filas = document.querySelectorAll('[data-testid="producto"]').length;
          const imgs = [...document.querySelectorAll('[data-testid="producto"] img')];
          await Promise.all(imgs.map((i) => i.decode().catch(() => {})));
          res({ dom, raf, frame, fotos: performance.now() - t0, nFotos: imgs.length, filas });
        }, 0);
      });
    };
    const mo = new MutationObserver(ver);
    mo.observe(document.body, { childList: true, subtree: true, attributes: true });
    boton.click();
  }), [n, listaCon(n).toString()]);
}

// Sets the search text as one keystroke would and waits for the list of `n` products and the next frame.
const teclear = (page, texto, n) => medirTecla(page, { listo: listaCon(n), texto });

async function main() {
  // The shell's first writes land before the catalogue replaces them.
  const { page, nav, cerrar } = await abrir();
  try {
    const productos = catalogo(await hacerFotos(page, CON_FOTO));
    await sembrar(page, { raruzu_productos: productos });
    await page.reload({ waitUntil: 'load' });
    await nav.waitFor();
    await irA(page, 'Inventario');
    await desbloquear(page);
    await page.getByTestId('producto').first().waitFor();

    const guardado = JSON.stringify(productos);
    const fotos = productos.filter((p) => p.img);
    const bytesFotos = fotos.reduce((s, p) => s + p.img.length, 0);
    console.log(`raruzu_productos with ${N} products (${fotos.length} with photos), as a text:`);
    console.log(`  ${Buffer.byteLength(guardado, 'utf8')} bytes as UTF-8 (${(Buffer.byteLength(guardado, 'utf8') / 1048576).toFixed(2)} MiB),`
      + ` ${guardado.length * 2} bytes as UTF-16 (what a 5 MiB web-view store would count)`);
    console.log(`  photos: ${bytesFotos} bytes in all, ${Math.round(bytesFotos / fotos.length)} bytes each on average`);

    // A word no category or code holds: every version of the search finds the same products for
    // each of its letters, so a before-and-after (VELK_BENCH_DOCUMENTO) compares like with like.
    const frase = 'blanco';
    const pasos = [];
    for (let i = 1; i <= frase.length; i++) pasos.push(frase.slice(0, i));
    for (let i = frase.length - 1; i >= 0; i--) pasos.push(frase.slice(0, i));
    const esperados = new Map(pasos.map((t) => [t, listaVisible(productos, { q: t }).length]));
    const render = [];
    const teclas = [];
    const primera = [];
    const borrada = [];
    console.log(`Before: ${carga()}`);
    for (let r = 0; r < ROUNDS; r++) {
      await irA(page, 'Inicio');
      await page.waitForFunction(() => !document.querySelector('[data-testid="producto"]'));
      render.push(await primerRender(page, N));
      // Typed as a person types, about ten keys a second, once the screen is seen.
      await page.waitForTimeout(300);
      for (const t of pasos) {
        await page.waitForTimeout(100);
        const m = await teclear(page, t, esperados.get(t));
        teclas.push(m);
        if (t === frase[0]) primera.push(m);
        if (t === '') borrada.push(m);
      }
    }
    console.log(`After:  ${carga()}`);
    const fig = (ms) => contraPiso(ms);
    console.log(`First render of the inventory (${N} products; ${render[0].filas} rows and ${render[0].nFotos} photos drawn`
      + ` in its frame), ${ROUNDS} rounds:`);
    console.log(`  click → list committed (DOM):          ${fig(render.map((m) => m.dom))}`);
    console.log(`  page's work, click → end of its frame: ${fig(render.map(trabajo))}`);
    console.log(`  click → next frame (with the wait for the display's refresh): ${stats(render.map((m) => m.frame))}`);
    console.log(`  click → drawn photos decoded: ${stats(render.map((m) => m.fotos))}`);
    console.log(`Search keystrokes over ${N} products, ${pasos.length} per round × ${ROUNDS} rounds`
      + ` (groups shown only with an empty field: ${filas(productos, { q: '' }).length - N} headers):`);
    console.log(`  keystroke → list committed (DOM):          ${fig(teclas.map((m) => m.dom))}`);
    console.log(`  page's work, keystroke → end of its frame: ${fig(teclas.map(trabajo))}`);
    console.log(`  first keystroke "${frase[0]}" (2,000 → ${esperados.get(frase[0])} products), page's work: ${fig(primera.map(trabajo))}`);
    console.log(`  search cleared (→ 2,000 products), page's work: ${fig(borrada.map(trabajo))}`);
    console.log(`  keystroke → next frame (with the wait for the display's refresh): ${stats(teclas.map((m) => m.frame))}`);
  } finally {
    await cerrar();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
