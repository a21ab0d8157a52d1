// The shell in serve mode with the real host: the two layouts, the owner gate and "Bloquear", the
// theme across a reload, and the automatic copies ("Respaldar ahora", "Restaurar").
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { NOMBRE_COPIA, launchBrowser, leerCopia, newPage, pinGuardadoEn, startServe } from './harness.js';
import { irA, desbloquear, leerStore, leerStoreTexto, PIN_PRUEBA } from './ui-helpers.js';
import { etiquetaCopia } from '../ui/backup/copias.js';

const OWNER = ['Inventario', 'Gastos', 'Balance', 'Reportes', 'Administrador'];
const ABIERTAS = ['Inicio', 'Vender', 'Catálogo WhatsApp'];

let browser;
beforeAll(async () => { browser = await launchBrowser(); });
afterAll(async () => { await browser?.close(); });

/** A fresh serve-mode host for one group of tests. */
function conServidor() {
  const ctx = {};
  beforeAll(async () => { ctx.srv = await startServe(); });
  afterAll(async () => { await ctx.srv?.stop(); });
  return ctx;
}

async function abrir(url, width = 1280) {
  const page = await newPage(browser, url, { width, height: 800 });
  await page.getByRole('navigation', { name: 'Navegación' }).or(page.getByRole('button', { name: 'Menú' })).first().waitFor();
  return page;
}

const copias = (page) => page.getByRole('list', { name: 'Copias automáticas' })
  .getByRole('button', { name: 'Restaurar', exact: true });
const layout = (page) => page.locator('[data-layout]').getAttribute('data-layout');
const tarjetaPin = (page) => page.getByPlaceholder('••••').or(page.getByText('Crea tu clave de dueño'));

/**
 * Goes to a screen and checks that it opens with no PIN card: its own title is drawn first (a
 * locked screen shows the card's instead), so the card's absence is read on the settled screen.
 */
async function abreSinClave(page, label) {
  await irA(page, label);
  await page.getByRole('heading', { name: label, level: 1, exact: true }).waitFor();
  expect(await tarjetaPin(page).count()).toBe(0);
}

describe('layout', () => {
  const ctx = conServidor();

  it('at 859 px: top bar, "☰"/"✕" menu with the rate line, closed by a choice', async () => {
    const page = await abrir(ctx.srv.url, 859);
    expect(await layout(page)).toBe('movil');
    const menu = page.getByRole('button', { name: 'Menú' });
    expect(await menu.innerText()).toBe('☰');
    expect(await page.getByRole('navigation').count()).toBe(0);
    await menu.click();
    await expect.poll(() => menu.innerText()).toBe('✕');
    await expect.poll(() => page.getByText('Tasa BCV:').innerText()).toMatch(/^Tasa BCV: Bs 92\.47 \/ \$ · se edita en Administrador$/);
    await page.getByRole('navigation').getByRole('button', { name: 'Vender', exact: true }).click();
    await expect.poll(() => page.getByRole('navigation').count()).toBe(0);
    await expect.poll(() => menu.innerText()).toBe('☰');
    await page.getByRole('heading', { name: 'Vender', level: 1, exact: true }).waitFor();
    await page.context().close();
  });

  it('at 860 px: the 236 px sidebar with navigation, theme button and rate note', async () => {
    const page = await abrir(ctx.srv.url, 860);
    expect(await layout(page)).toBe('ancho');
    expect(await page.getByRole('button', { name: 'Menú' }).count()).toBe(0);
    const box = await page.locator('aside').boundingBox();
    expect(box.width).toBe(236);
    expect(box.height).toBe(800);
    expect(await page.getByRole('button', { name: 'Modo claro' }).innerText()).toBe('Modo claro');
    expect(await page.locator('aside').innerText()).toContain('se edita en Administrador');
    // Resizing across the threshold switches at once.
    await page.setViewportSize({ width: 859, height: 800 });
    await expect.poll(() => layout(page)).toBe('movil');
    await page.context().close();
  });
});

describe('the first screen', () => {
  const ctx = conServidor();

  /** The entry animations on the way from "Inicio"'s title up to the screen's frame. */
  const entradasDeInicio = (page) => page.getByRole('heading', { name: 'Inicio', level: 1, exact: true }).evaluate((h) => {
    const nombres = [];
    for (let el = h; el && el.tagName !== 'MAIN'; el = el.parentElement) {
      const a = getComputedStyle(el).animationName;
      if (a && a !== 'none') nombres.push(a);
    }
    return nombres;
  });

  it('"Inicio" at start is drawn as it stays, in its own faces: nothing fades in, and no face is found only once it is laid out', async () => {
    const page = await abrir(ctx.srv.url);
    await page.getByRole('button', { name: 'Registrar una venta' }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    expect(await entradasDeInicio(page)).toEqual([]);
    // Every face fetched was asked for by the document's head, beside its style sheet: none by the
    // style sheet once the screen was laid out, which would draw it a second time.
    const caras = await page.evaluate(() => performance.getEntriesByType('resource')
      .filter((r) => /\.woff2?$/.test(new URL(r.name).pathname))
      .map((r) => [new URL(r.name).pathname, r.initiatorType]));
    expect(caras.length).toBeGreaterThan(0);
    expect(caras.filter(([, quien]) => quien !== 'link')).toEqual([]);
    // Opened again from another screen, it comes in as the others do.
    await irA(page, 'Vender');
    await irA(page, 'Inicio');
    expect(await entradasDeInicio(page)).toEqual(['fadeUp']);
    await page.context().close();
  });
});

describe('the owner gate', () => {
  const ctx = conServidor();
  let page;

  it('a fresh store: every owner screen asks to create the PIN; a weak one is refused', async () => {
    page = await abrir(ctx.srv.url);
    for (const label of OWNER) {
      await irA(page, label);
      await page.getByText('Crea tu clave de dueño').waitFor();
    }
    for (const label of ABIERTAS) await abreSinClave(page, label);
    await irA(page, 'Gastos');
    await page.getByLabel('Nueva clave (4 a 6 números)', { exact: true }).fill('1111');
    await page.getByLabel('Repite la clave', { exact: true }).fill('1111');
    await page.getByRole('button', { name: 'Crear clave y entrar' }).click();
    await page.getByText('Elige una clave menos obvia (no 1234, 0000 ni números repetidos).').waitFor();
  });

  it('creating the PIN opens every owner screen, and the PIN is stored hashed', async () => {
    await desbloquear(page);
    for (const label of OWNER) await abreSinClave(page, label);
    // The host keeps the PIN: the page never reads it, the store file holds its hash.
    expect((await leerStoreTexto(page)).raruzu_pin).toBeUndefined();
    await expect.poll(() => pinGuardadoEn(ctx.srv.dataHome) ?? '').toMatch(/^pbkdf2\$sha256\$\d+\$/);
    expect(pinGuardadoEn(ctx.srv.dataHome)).not.toContain(PIN_PRUEBA);
  });

  it('after a reload: locked, the card titled with the screen, "PIN incorrecto" on a wrong entry', async () => {
    await page.reload();
    await irA(page, 'Reportes');
    await page.getByRole('heading', { name: 'Reportes', level: 2 }).waitFor();
    const campo = page.getByPlaceholder('••••');
    await campo.fill('9999');
    await campo.press('Enter');
    await page.getByText('PIN incorrecto').waitFor();
    await expect.poll(() => campo.inputValue()).toBe('');
    await campo.press('4');
    // Typing again takes the message away.
    await expect.poll(() => campo.inputValue()).toBe('4');
    await expect.poll(() => page.getByText('PIN incorrecto').count()).toBe(0);
    await campo.fill('');
    await desbloquear(page);
    await abreSinClave(page, 'Balance');
  });

  it('"Bloquear" locks again and goes home; the open screens stay open', async () => {
    await irA(page, 'Administrador');
    await page.getByRole('button', { name: 'Bloquear' }).click();
    await expect.poll(() => page.getByRole('navigation').getByRole('button', { name: 'Inicio', exact: true })
      .getAttribute('aria-current')).toBe('page');
    await page.getByRole('heading', { name: 'Inicio', level: 1, exact: true }).waitFor();
    for (const label of OWNER) {
      await irA(page, label);
      await page.getByRole('heading', { name: label, level: 2 }).waitFor();
    }
    for (const label of ABIERTAS) await abreSinClave(page, label);
    await page.context().close();
  });
});

describe('theme and automatic copies', () => {
  const ctx = conServidor();
  let page;

  it('the theme survives a reload', async () => {
    page = await abrir(ctx.srv.url);
    const tema = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    expect(await tema()).toBe('dark');
    await page.getByRole('button', { name: 'Modo claro' }).click();
    await expect.poll(tema).toBe('light');
    await expect.poll(async () => (await leerStore(page)).raruzu_theme).toBe('light');
    await page.reload();
    await page.getByRole('button', { name: 'Modo oscuro' }).waitFor();
    expect(await tema()).toBe('light');
    await page.getByRole('button', { name: 'Modo oscuro' }).click();
    await expect.poll(tema).toBe('dark');
    await expect.poll(async () => (await leerStore(page)).raruzu_theme).toBe('dark');
  });

  it('"Respaldar ahora" writes a copy of the store and lists it', async () => {
    await irA(page, 'Administrador');
    await desbloquear(page);
    await page.getByRole('button', { name: 'Respaldar ahora' }).click();
    await page.getByText('Copia guardada ✓').waitFor();
    const carpeta = join(ctx.srv.dataHome, 'com.velk.raruzu', 'copias');
    expect(existsSync(carpeta)).toBe(true);
    const nombres = readdirSync(carpeta).filter((n) => NOMBRE_COPIA.test(n)).sort();
    expect(nombres.length).toBeGreaterThan(0);
    // The list is read again after the copy: until then its first row is an older copy.
    const primera = page.getByRole('list', { name: 'Copias automáticas' }).getByRole('listitem').first();
    await expect.poll(() => primera.innerText()).toContain(etiquetaCopia(nombres.at(-1)));
    const doc = leerCopia(join(carpeta, nombres.at(-1)));
    expect([doc.app, doc.ver]).toEqual(['raruzu', 1]);
    expect(doc.data.raruzu_theme).toBe('"dark"');
    expect(Object.keys(doc.data).every((k) => k.startsWith('raruzu_'))).toBe(true);
  });

  it('"Restaurar" brings the earlier value back after the reload, and locks again', async () => {
    await page.getByRole('button', { name: 'Modo claro' }).click();
    await expect.poll(async () => (await leerStore(page)).raruzu_theme).toBe('light');
    page.once('dialog', (d) => d.accept());
    await Promise.all([
      page.waitForEvent('load'),
      copias(page).first().click(),
    ]);
    await page.getByRole('button', { name: 'Modo claro' }).waitFor();
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
    expect((await leerStore(page)).raruzu_theme).toBe('dark');
    await irA(page, 'Administrador');
    await page.getByPlaceholder('••••').waitFor();
    await page.context().close();
  });
});
