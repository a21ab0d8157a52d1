// Small steps shared by the browser tests: navigate, pass the owner gate, read the store.
// They drive the page the way a user does (visible labels), so they work in both layouts, and
// each returns once the screen shows that its step took effect.
import { expect } from 'vitest';
import { CLAVES_DE_INICIO } from '../ui/store/colecciones.js';
import { OCULTAS_A_LA_CAJA } from '../ui/host/cliente.js';

/** The owner PIN the tests create on a fresh store and type afterwards. */
export const PIN_PRUEBA = '2580';
/** The initial owner PIN of the build the tests run (VELK_PIN_INICIAL, as scripts/build.sh leaves it). */
export const PIN_INICIAL = '1234';

/**
 * Gives the page the owner's session the way the owner's page gets it: the PIN proven to the host
 * (the initial one where it is still in force, else `pin`). The page's screens are not told: the
 * console's calls of a test are the owner's from then on.
 */
export async function abrirDueno(page, pin = PIN_PRUEBA) {
  await page.evaluate(async ([inicial, propio]) => {
    const estado = await window.velkHost.invoke('pin_state', {});
    if (estado.desbloqueada) return;
    const r = await window.velkHost.invoke('pin_check', { pin: estado.inicial ? inicial : propio });
    if (!r.ok) throw new Error(`the host refused the owner PIN (${JSON.stringify(r)})`);
  }, [PIN_INICIAL, pin]);
}

/** Runs `paso` until it does not throw, every `intervalo` ms; past `timeout`, its last error. */
async function reintentar(paso, timeout = 10000, intervalo = 50) {
  const fin = Date.now() + timeout;
  for (;;) {
    try {
      return await paso();
    } catch (e) {
      if (Date.now() > fin) throw e;
    }
    await new Promise((ok) => setTimeout(ok, intervalo));
  }
}

/**
 * expect.poll for these steps, which tests also take in their hooks, where expect.poll cannot run:
 * `await hastaQue(() => boton.getAttribute('aria-current')).toBe('page')` reads again until the
 * screen (or the store) settles on the value, as long as expect.poll would (ten seconds), and
 * fails with the last mismatch. Plain polling, so the benchmarks (outside the test runner) take
 * the same steps.
 */
function hastaQue(leer) {
  const con = (negado) => new Proxy({}, {
    get(_, matcher) {
      if (matcher === 'not') return con(!negado);
      if (typeof matcher !== 'string' || matcher === 'then') return undefined;
      return (...args) => reintentar(async () => {
        const e = expect(await leer());
        (negado ? e.not : e)[matcher](...args);
      });
    },
  });
  return con(false);
}

const navBoton = (page, label) =>
  page.getByRole('navigation', { name: 'Navegación' }).getByRole('button', { name: label, exact: true });

/**
 * Clicks the navigation entry with that label ("Inicio", "Vender", "Inventario", …). In the narrow
 * layout the entries live in the "☰" menu, which is opened first when it is closed. Resolves once
 * the screen is the one shown: marked current in the sidebar, or the menu closed by the choice.
 */
export async function irA(page, label) {
  const boton = navBoton(page, label);
  const menu = page.getByRole('button', { name: 'Menú', exact: true });
  // Right after a load the shell may not be drawn yet: one of the two ways in shows it is.
  await boton.or(menu).first().waitFor();
  const movil = (await page.locator('[data-layout]').getAttribute('data-layout')) === 'movil';
  if (movil && !(await boton.isVisible())) await menu.click();
  await boton.click();
  if (movil) await hastaQue(() => page.getByRole('navigation', { name: 'Navegación' }).count()).toBe(0);
  else await hastaQue(() => boton.getAttribute('aria-current')).toBe('page');
}

/**
 * Passes the PIN card that stands in front of an owner screen. Waits for the card; in create mode
 * (fresh store) it creates PIN_PRUEBA, otherwise it types it. Resolves once the card is gone.
 */
export async function desbloquear(page, pin = PIN_PRUEBA) {
  const crear = page.getByRole('button', { name: 'Crear clave y entrar', exact: true });
  const entrar = page.getByRole('button', { name: 'Entrar', exact: true });
  await crear.or(entrar).first().waitFor({ state: 'visible' });
  if (await crear.isVisible()) {
    await page.getByLabel('Nueva clave (4 a 6 números)', { exact: true }).fill(pin);
    await page.getByLabel('Repite la clave', { exact: true }).fill(pin);
    await crear.click();
    await crear.waitFor({ state: 'detached' });
  } else {
    await page.getByPlaceholder('••••', { exact: true }).fill(pin);
    await entrar.click();
    await entrar.waitFor({ state: 'detached' });
  }
}

/** Every stored key with its raw text, as the host's store holds it (a list as JSON.stringify writes it). */
export async function leerStoreTexto(page) {
  return page.evaluate(() => window.velkHost.invoke('store_load', {}).then((r) => Object.fromEntries(
    r.claves.map((c) => [c.k, Array.isArray(c.f) ? JSON.stringify(c.f) : c.t]))));
}

/**
 * Waits until the host's store holds every key a start stores when it is absent: before that, a
 * write made behind the page's back can meet the start's own write of the same key.
 */
export async function esperarArranqueGuardado(page) {
  await hastaQue(async () => {
    const guardadas = await leerStoreTexto(page);
    // A page without the owner's session stores none of the owner's books: they wait for the owner.
    return CLAVES_DE_INICIO.filter((k) => !OCULTAS_A_LA_CAJA.includes(k) && !(k in guardadas));
  }).toEqual([]);
}

/** Stores texts as they are, in one request, as the owner; the page shows them after a reload. */
export async function sembrar(page, textos, { pin } = {}) {
  await abrirDueno(page, pin);
  await page.evaluate((t) => window.velkHost.invoke('store_write', {
    ops: Object.entries(t).map(([key, text]) => ({ op: 'set', key, text })),
  }), textos);
}

/** Every stored key with its value decoded from JSON (the PIN and other non-JSON texts stay texts). */
export async function leerStore(page) {
  const textos = await leerStoreTexto(page);
  const out = {};
  for (const [k, t] of Object.entries(textos || {})) {
    try { out[k] = JSON.parse(t); } catch { out[k] = t; }
  }
  return out;
}
