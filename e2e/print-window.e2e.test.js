// Receipts from the real window (WebKitGTK under Xvfb) to a real print server: a private CUPS with
// a PDF printer. A sale receipt on the 58 mm roll and the test receipt on the 80 mm roll print
// without a dialog; each PDF is measured (page width, height, where every word sits) and read
// back (every amount whole).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { join } from 'node:path';
import { ROOT } from './harness.js';
import { leerPdf, sinImpresoraPdf, startPdfPrinter } from './pdf-printer.js';
import { startWindowSession, startXvfb, waitFor } from './window-driver.js';

const motivo = sinImpresoraPdf();
if (motivo) console.warn(`print-window: skipped, ${motivo}`);

let printer;
let xvfb;
let win;

const PRODUCTO = {
  id: 101, name: 'Vestido largo de fiesta con lentejuelas doradas', cat: 'Vestidos', emoji: '👗', cost: 500,
  price: 1234.5, codigo: '7590000000101', variants: [{ talla: 'Único', color: 'Dorado', stock: 5 }],
};
const PERFIL = {
  nombre: 'Boutique Valentina', rif: 'J-12345678-9', tel: '0412-0000000', dir: 'C.C. Ejemplo, local 12, Valencia',
  ig: '@boutique_valentina_oficial', logo: '',
};

const pulsar = (sel, contiene = '') => win.exec(`const b = [...document.querySelectorAll(arguments[0])]
  .find((e) => e.textContent.includes(arguments[1]) && !e.disabled); if (b) b.click(); return !!b;`, [sel, contiene]);
const hay = (texto) => win.exec('return document.body.textContent.includes(arguments[0])', [texto]);
/** Clicks the enabled element as soon as it is drawn. */
const tocar = (sel, contiene) => waitFor(() => pulsar(sel, contiene), `${sel} «${contiene}»`);
/** Focuses the field as soon as it is drawn. */
const enfocar = (sel) => waitFor(() => win.exec(`const e = document.querySelector(arguments[0]); if (e) e.focus();
  return !!e && document.activeElement === e;`, [sel]), sel);
/** The print area's text: empty once nothing waits there. */
const areaDeImpresion = () => win.exec("return document.getElementById('print-root').textContent");
/** The owner's PIN typed in the card in front of "Administrador". */
async function entrarAlAdministrador() {
  await tocar('nav button', 'Administrador');
  await enfocar('input[aria-label=PIN]');
  await teclear([...'2580', ENTER]);
}
function teclear(teclas) {
  const actions = [];
  for (const k of teclas) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  return win.s('POST', '/actions', { actions: [{ type: 'key', id: 'teclado', actions }] });
}
const ENTER = '\uE007';
const invocar = (command, args) => win.execAsync(`const done = arguments[arguments.length - 1];
  window.velkHost.invoke(arguments[0], arguments[1]).then(done, (e) => done({ error: String(e.message || e) }));`, [command, args]);

/** The stored keys the host holds now, each decoded from JSON (texts that are not JSON stay texts). */
async function guardado() {
  const r = await invocar('store_load', {});
  const out = {};
  for (const c of r.claves) {
    if (Array.isArray(c.f)) out[c.k] = c.f;
    else try { out[c.k] = JSON.parse(c.t); } catch { out[c.k] = c.t; }
  }
  return out;
}

/** A value's JSON with every object's keys in one order (the store hands records back with theirs sorted). */
const canonico = (v) => JSON.stringify(v, (_, x) => (x && typeof x === 'object' && !Array.isArray(x)
  ? Object.fromEntries(Object.keys(x).sort().map((k) => [k, x[k]])) : x));

/**
 * Stores the texts and loads the document again, so the shell reads them. The page that was
 * open may still be making its first writes: measured against the store it read, such a write is
 * refused and sent again whole, over the texts stored here behind its back. So the texts are
 * checked once the new page is up, and stored again until they hold.
 */
async function sembrar(textos) {
  const comparables = Object.entries(textos);
  for (let intento = 0; ; intento++) {
    const r = await invocar('store_write', { ops: Object.entries(textos).map(([key, text]) => ({ op: 'set', key, text })) });
    expect(r && r.error).toBeFalsy();
    await win.exec('window.__antes = true; location.reload()');
    // While the document is replaced a script may find no page to run in: asked again.
    await waitFor(async () => (await win.exec("return !window.__antes && !!document.querySelector('nav button')")
      .catch(() => false)) === true, 'the shell again', 20000);
    const ahora = await guardado();
    const faltan = comparables.filter(([k, t]) => canonico(ahora[k]) !== canonico(JSON.parse(t))).map(([k]) => k);
    if (faltan.length === 0) return;
    if (intento === 4) throw new Error(`the seeded texts did not hold: ${faltan.map((k) => `${k} = ${JSON.stringify(ahora[k])}`).join(", ")}`);
  }
}
const impresora = (nombre, rollo) => ({ raruzu_impresora: JSON.stringify({ nombre, rollo }) });

/** Words of the PDF joined by single spaces, in reading order (ligatures such as "ﬁ" as letters). */
const plano = (pdf) => pdf.texto.normalize('NFKC').replace(/\s+/g, ' ');

/** Where the ink of a printed receipt lies, in mm. */
function tinta(pdf) {
  const p = pdf.palabras;
  return {
    izquierda: Math.min(...p.map((w) => w.x0)), derecha: Math.max(...p.map((w) => w.x1)),
    arriba: Math.min(...p.map((w) => w.y0)), abajo: Math.max(...p.map((w) => w.y1)),
  };
}

describe.skipIf(motivo)('receipts straight to the receipt printer from the real window', () => {
  beforeAll(async () => {
    printer = await startPdfPrinter();
    xvfb = await startXvfb();
    win = await startWindowSession({ display: xvfb.display, extraEnv: printer.env });
    await waitFor(async () => (await win.exec("return !!document.querySelector('[data-layout]')")) === true, 'the shell', 20000);
    // The PIN is the host's own: the page may only ask for it to be set, never write it.
    expect(await invocar('pin_set', { pin: '2580' })).toMatchObject({ ok: true });
    await sembrar({
      raruzu_productos: JSON.stringify([PRODUCTO]), raruzu_perfil: JSON.stringify(PERFIL), raruzu_bcv: '40',
      ...impresora(printer.nombre, 58),
    });
  }, 90000);

  afterAll(async () => {
    await win?.stop();
    await xvfb?.stop();
    await printer?.stop();
  });

  it('prints a sale receipt at once on the 58 mm roll: paper of its width and the receipt\'s height, every amount whole, nothing shrunk', async () => {
    await tocar('nav button', 'Vender');
    await enfocar('input[aria-label=Buscar]');
    // One size with units: the scan puts it in the cart.
    await teclear([...PRODUCTO.codigo, ENTER]);
    await tocar('button', 'Cobrar $1.234.50');
    await waitFor(() => hay('¡Venta registrada!'), 'the sale');
    await tocar('button', 'Imprimir recibo');

    const pdf = leerPdf(await printer.siguiente());
    expect(pdf.paginas).toBe(1);
    expect(pdf.anchoMm).toBeCloseTo(58, 0);
    const t = plano(pdf);
    for (const linea of ['Recibo de compra', 'RIF: J-12345678-9', 'Raruzu · Venta #', '1x Vestido largo de fiesta',
      'Subtotal $1.234.50', 'TOTAL $1.234.50', 'Bs 49.380.00', 'Forma de pago: Efectivo $', '¡Gracias por su compra!']) {
      expect(t).toContain(linea);
    }
    // Every amount is one word, whole, on the paper.
    const palabras = pdf.palabras.map((w) => w.texto);
    for (const monto of ['1.234.50', '$1.234.50', '49.380.00']) expect(palabras).toContain(monto);
    // Laid out 1:1 on the printable 48 mm: the receipt's 2 mm padding inside 5 mm of blank paper
    // each side, the amounts reaching the right edge of the print (a shrunk receipt stops short).
    const ink = tinta(pdf);
    expect(ink.izquierda).toBeGreaterThan(6.5);
    expect(ink.izquierda).toBeLessThan(8);
    expect(ink.derecha).toBeGreaterThan(50);
    expect(ink.derecha).toBeLessThanOrEqual(53.2);
    // The paper ends with the receipt: no blank length below the footer.
    expect(ink.arriba).toBeLessThan(8);
    expect(pdf.altoMm - ink.abajo).toBeLessThan(6);
    expect(pdf.altoMm).toBeGreaterThan(80);
    // Nothing waits in the print area once the job is out, and no dialog was asked for.
    await expect.poll(areaDeImpresion).toBe('');
  }, 90000);

  it('the card switches to the 80 mm roll and its test receipt prints there, laid out on 72 mm', async () => {
    await entrarAlAdministrador();
    await waitFor(() => hay('Impresora de recibos'), 'the card');
    await waitFor(() => win.exec(`const s = document.querySelector('select#' + CSS.escape([...document.querySelectorAll('label')]
      .find((l) => l.textContent === 'Impresora').htmlFor)); return s && !s.disabled && s.value === arguments[0];`, [printer.nombre]),
    'the printer listed and chosen');
    await tocar('[aria-label="Ancho del rollo"] button', '80 mm');
    await waitFor(async () => (await invocar('store_load', {})).claves.some((c) => c.k === 'raruzu_impresora'
      && JSON.parse(c.t).rollo === 80), 'the roll stored');
    // For a person to look at: the card as the owner sees it.
    await win.exec("document.querySelector('[aria-label=\"Ancho del rollo\"]').scrollIntoView({ block: 'center' })");
    await win.quieta();
    win.screenshot(join(ROOT, 'build', 'e2e-impresora.png'));
    await tocar('button', 'Imprimir prueba');

    const pdf = leerPdf(await printer.siguiente());
    expect(pdf.paginas).toBe(1);
    expect(pdf.anchoMm).toBeCloseTo(80, 0);
    const t = plano(pdf);
    for (const linea of ['Prueba de impresión', `Impresora: ${printer.nombre}`, 'Rollo: 80 mm (impresión de 72 mm)',
      'TOTAL $1.234.567.89', 'Bs 49.382.715.60']) {
      expect(t).toContain(linea);
    }
    const ink = tinta(pdf);
    expect(ink.izquierda).toBeGreaterThan(5.5);
    expect(ink.izquierda).toBeLessThan(7);
    expect(ink.derecha).toBeGreaterThan(72);
    expect(ink.derecha).toBeLessThanOrEqual(76.2);
    expect(pdf.altoMm - ink.abajo).toBeLessThan(6);
  }, 90000);

  it('a printer the system does not have is named in a notice, and nothing prints', async () => {
    const antes = printer.cuantos();
    await sembrar(impresora('No-Existe', 80));
    await entrarAlAdministrador();
    await tocar('button', 'Imprimir prueba');
    await expect.poll(() => win.exec("const a = document.querySelector('[role=alert]'); return a && a.textContent"))
      .toContain('⚠️ No se pudo imprimir en «No-Existe»: no se encontró la impresora «No-Existe».');
    await tocar('[role=alert] button', 'Cerrar');
    await expect.poll(() => win.exec("return document.querySelectorAll('[role=alert]').length")).toBe(0);
    // The notice said the job failed: nothing reached the printer.
    expect(printer.cuantos()).toBe(antes);
  }, 90000);
});
