// The owner PIN in serve mode: what is stored after creating and changing it, a plain PIN
// brought back by an automatic copy or by either import file, which opens the owner screens and is
// stored hashed right after its first entry, and the page's console, which can neither read the
// stored PIN nor write it nor lift the wait after wrong entries.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, startServe, conSesion, pinGuardadoEn } from './harness.js';
import { irA, desbloquear, leerStoreTexto } from './ui-helpers.js';

let srv;
let browser;
let page;
const dialogos = [];

const nav = () => page.getByRole('navigation', { name: 'Navegación' }).waitFor();
const pinGuardado = async () => pinGuardadoEn(srv.dataHome) ?? undefined;

/** A stored PIN that is a one-way form: not a plain PIN, and no run of the PIN's digits in it. */
function esHash(guardado, pin) {
  expect(typeof guardado).toBe('string');
  expect(guardado).not.toMatch(/^\d{4,6}$/);
  expect(guardado).not.toContain(pin);
  expect(guardado).toMatch(/^pbkdf2\$sha256\$\d+\$[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+$/);
}

async function abrirAdmin() {
  await irA(page, 'Administrador');
  await page.getByText('Configuración del negocio. Solo el dueño entra aquí.').waitFor();
}

async function bloquear() {
  await abrirAdmin();
  await page.getByRole('button', { name: 'Bloquear', exact: true }).click();
  // Locking goes home.
  await page.getByRole('heading', { name: 'Inicio', level: 1, exact: true }).waitFor();
}

/** Types a PIN in the entry card in front of "Inventario"; true when the card let it in. */
async function entrar(pin) {
  await irA(page, 'Inventario');
  const entrarBtn = page.getByRole('button', { name: 'Entrar', exact: true });
  await entrarBtn.waitFor();
  const incorrecto = page.getByText('PIN incorrecto', { exact: true });
  const dentro = page.getByRole('button', { name: '＋ Nuevo producto' });
  await page.getByPlaceholder('••••', { exact: true }).fill(pin);
  // Typing takes the last entry's message away, so the one read below is this entry's answer.
  await expect.poll(() => incorrecto.count()).toBe(0);
  await entrarBtn.click();
  await incorrecto.or(dentro).first().waitFor();
  return dentro.isVisible();
}

/** A plain PIN, refused when wrong, then let in and found hashed right after its first entry. */
async function pinPlanoEntraYSeGuardaHasheado(pin) {
  expect(await pinGuardado()).toBe(pin);
  expect(await entrar('1357')).toBe(false);
  expect(await pinGuardado()).toBe(pin);
  await page.getByPlaceholder('••••', { exact: true }).fill(pin);
  await page.getByRole('button', { name: 'Entrar', exact: true }).click();
  await page.getByRole('button', { name: '＋ Nuevo producto' }).waitFor();
  await expect.poll(pinGuardado).not.toBe(pin);
  esHash(await pinGuardado(), pin);
}

async function elegirArchivo(boton, archivo) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), boton.click()]);
  await chooser.setFiles(archivo);
}

const archivo = (obj) => ({ name: 'respaldo.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(obj)) });

beforeAll(async () => {
  srv = await startServe();
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await conSesion(context, srv.url);
  page = await context.newPage();
  page.on('dialog', (d) => { dialogos.push(d.message()); d.accept(); });
  await page.goto(srv.url, { waitUntil: 'load' });
  await nav();
});

afterAll(async () => {
  await browser?.close();
  await srv?.stop();
});

describe('the owner PIN is stored only in its one-way form', () => {
  it('after creating it through the create card', async () => {
    expect(await pinGuardado()).toBeUndefined();
    await irA(page, 'Inventario');
    await desbloquear(page, '4826');
    await expect.poll(pinGuardado).toMatch(/^pbkdf2\$/);
    esHash(await pinGuardado(), '4826');
  });

  it('after changing it under "Seguridad"; the old PIN is then refused and the new one opens', async () => {
    const antes = await pinGuardado();
    await abrirAdmin();
    await page.getByPlaceholder('la que usas hoy').fill('4826');
    await page.getByPlaceholder('4 a 6 números').fill('97531');
    await page.getByPlaceholder('repite la clave').fill('97531');
    await page.getByRole('button', { name: 'Guardar clave' }).click();
    await page.getByText('✓ Clave actualizada. Úsala la próxima vez que desbloquees.').waitFor();
    await expect.poll(pinGuardado).not.toBe(antes);
    esHash(await pinGuardado(), '97531');
    await bloquear();
    expect(await entrar('4826')).toBe(false);
    expect(await entrar('97531')).toBe(true);
  });
});

describe('a plain PIN from older data works and is stored hashed at its first entry', () => {
  it('brought back by an automatic copy', async () => {
    const textos = await leerStoreTexto(page);
    await page.evaluate((contents) => window.velkHost.invoke('backup_write',
      { name: 'velk-tienda-29991231-235959.json', contents }),
    JSON.stringify({ app: 'raruzu', ver: 1, ts: Date.now(), data: { ...textos, raruzu_pin: '4826' } }));
    await abrirAdmin();
    const fila = page.getByRole('list', { name: 'Copias automáticas' }).getByRole('listitem').first();
    await expect.poll(() => fila.innerText()).toMatch(/^31\/12\/2999 23:59/);
    await Promise.all([page.waitForEvent('load'), fila.getByRole('button', { name: 'Restaurar' }).click()]);
    await nav();
    await pinPlanoEntraYSeGuardaHasheado('4826');
    // The hashed form keeps letting the same PIN in after a restart of the page.
    await page.reload({ waitUntil: 'load' });
    await nav();
    expect(await entrar('4826')).toBe(true);
  });

  it('brought back by a record export ("⬆️ Restaurar respaldo")', async () => {
    await abrirAdmin();
    await Promise.all([page.waitForEvent('load'), elegirArchivo(page.getByRole('button', { name: '⬆️ Restaurar respaldo' }),
      archivo({ app: 'velk-tienda', v: 1, fecha: new Date().toISOString(), data: { raruzu_pin: '3719' } }))]);
    await expect.poll(() => dialogos.at(-1)).toBe('✓ Respaldo restaurado. La app se recargará.');
    await nav();
    await pinPlanoEntraYSeGuardaHasheado('3719');
  });

  it('brought back by a raw export ("Restaurar desde archivo")', async () => {
    await abrirAdmin();
    await Promise.all([page.waitForEvent('load'), elegirArchivo(page.getByRole('button', { name: 'Restaurar desde archivo' }),
      archivo({ app: 'VELK Raruzu', fecha: new Date().toISOString(), data: { raruzu_pin: '604173' } }))]);
    await nav();
    await pinPlanoEntraYSeGuardaHasheado('604173');
  });
});

describe("the page's console cannot read, write or outwait the PIN", () => {
  const invocar = (command, args) => page.evaluate(([c, a]) => window.velkHost.invoke(c, a).then(
    (r) => ({ ok: true, r }), (e) => ({ ok: false, estado: e.estado })), [command, args]);

  it('the stored PIN never reaches the page, and no write of the page changes it', async () => {
    await page.reload({ waitUntil: 'load' });
    await nav();
    const antes = await pinGuardado();
    expect(antes).toMatch(/^pbkdf2\$/);
    expect((await leerStoreTexto(page)).raruzu_pin).toBeUndefined();
    for (const [command, args] of [
      ['store_write', { ops: [{ op: 'set', key: 'raruzu_pin', text: '5555' }] }],
      ['store_write', { ops: [{ op: 'del', key: 'raruzu_pin' }] }],
      ['store_aside', { key: 'raruzu_pin' }],
    ]) expect((await invocar(command, args)).ok, command).toBe(false);
    // An import from a page that has not proven the PIN does not bring one in.
    expect((await invocar('store_import', { textos: { raruzu_pin: '5555' } })).ok).toBe(true);
    expect(await pinGuardado()).toBe(antes);
    expect(await entrar('5555')).toBe(false);
  });

  it('five wrong entries make the next wait, and neither the console nor a reload lifts it', async () => {
    await page.reload({ waitUntil: 'load' });
    await nav();
    // With the one above, four wrong entries; the fifth makes the next one wait.
    for (let i = 0; i < 3; i++) expect(await entrar('1111')).toBe(false);
    await page.getByPlaceholder('••••', { exact: true }).fill('1111');
    await page.getByRole('button', { name: 'Entrar', exact: true }).click();
    await page.getByText(/^Demasiados intentos fallidos\. Espera 0:\d\d para volver a intentar\.$/).waitFor();
    expect((await invocar('store_write', { ops: [{ op: 'del', key: 'raruzu_pinintentos' }] })).ok).toBe(false);
    expect((await invocar('pin_check', { pin: '97531' })).r.ok).toBe(false);
    await page.reload({ waitUntil: 'load' });
    await nav();
    await irA(page, 'Inventario');
    await page.getByText(/^Demasiados intentos fallidos\./).waitFor();
    await expect.poll(() => page.getByPlaceholder('••••', { exact: true }).isDisabled()).toBe(true);
  });
});
