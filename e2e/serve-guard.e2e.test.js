// Serve mode against strangers and accidents: a program that only knows the port gets its request
// refused from the head, before a byte of body is read; a body is bounded by its command; stalled
// connections and those that never show the session are closed, however many a program holds, and
// never keep the cashier out; a stranger's answer goes to its own connection, never to the
// cashier's; and the page's hold on the store is kept by its heartbeat, so an idle tab is never
// replaced, while a tab that dies hands the store on at once.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import net from 'node:net';
import { readFileSync, readdirSync } from 'node:fs';
import { conSesion, launchBrowser, startServe } from './harness.js';
import { irA, leerStore, sembrar } from './ui-helpers.js';

const OTRA_PAGINA = 'VELK ya está abierto en otra pestaña o ventana.';

/** A raw connection to the server: what was sent, what came back, and when it closed. */
function conectar(url, desde = {}) {
  const u = new URL(url);
  const s = net.connect({ host: u.hostname, port: Number(u.port), ...desde });
  const estado = { texto: '', cerrada: false };
  s.on('data', (d) => { estado.texto += d; });
  s.on('close', () => { estado.cerrada = true; });
  s.on('error', () => {});
  const listo = new Promise((res, rej) => { s.once('connect', res); s.once('error', rej); });
  return { s, estado, listo };
}

const esperarQue = async (cond, que, ms = 15000) => {
  const hasta = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > hasta) throw new Error(`${que} did not happen within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

// Connections the program keeps open that never showed the session.
const ESTRANAS = 32;

/** The source ports of the connections open from 127.0.0.1 to `puerto` (the browser's, here). */
function puertosDelNavegador(puerto) {
  const out = [];
  for (const linea of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const [, local, remoto, estado] = linea.trim().split(/\s+/);
    if (!remoto || estado !== '01') continue;
    const [ip, p] = local.split(':');
    if (ip === '0100007F' && parseInt(remoto.split(':')[1], 16) === puerto) out.push(parseInt(p, 16));
  }
  return out;
}

const rss = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) * 1024;
const descriptores = (pid) => readdirSync(`/proc/${pid}/fd`).length;

describe('serve mode refuses before it reads', () => {
  let srv;
  let secreto;
  beforeAll(async () => {
    srv = await startServe();
    const html = await (await fetch(srv.url, { headers: { Cookie: srv.sesion } })).text();
    secreto = html.match(/const secret = "([0-9a-f]{64})"/)[1];
  });
  afterAll(async () => { await srv?.stop(); });

  const cabeza = (comando, largo, { cookie = '', secret = '' } = {}) => [
    'POST /__velk/invoke HTTP/1.1', `Host: ${new URL(srv.url).host}`, `Content-Length: ${largo}`,
    ...(cookie ? [`Cookie: ${cookie}`] : []), ...(secret ? [`X-Velk-Secret: ${secret}`] : []),
    `X-Velk-Comando: ${comando}`, 'X-Velk-Pagina: extranjera', '', ''].join('\r\n');

  it.each([
    ['a program that knows only the port, announcing a gigabyte', () => cabeza('store_import', 2 ** 30), 403],
    ['the session without the secret', () => cabeza('store_import', 2 ** 30, { cookie: srv.sesion }), 403],
    ['a small command with a large body', () => cabeza('store_load', 10 * 2 ** 20, { cookie: srv.sesion, secret: secreto }), 413],
    ['an import beyond the imports\' limit', () => cabeza('store_import', 2 ** 30, { cookie: srv.sesion, secret: secreto }), 413],
  ])('%s: answered from the head alone, and the connection closed', async (_, head, status) => {
    const antes = rss(srv.process.pid);
    const c = conectar(srv.url);
    await c.listo;
    c.s.write(head());
    // No byte of the body is sent: the answer must come anyway.
    await esperarQue(() => c.estado.cerrada, 'the refusal');
    expect(c.estado.texto).toMatch(new RegExp(`^HTTP/1\\.1 ${status} `));
    expect(rss(srv.process.pid) - antes).toBeLessThan(32 * 2 ** 20);
  });

  it('a connection carries request after request, and any number of short ones are all answered', async () => {
    const pedido = (cierra) => [...cabeza('host_info', 2, { cookie: srv.sesion, secret: secreto }).split('\r\n').slice(0, -2),
      ...(cierra ? ['Connection: close'] : []), '', '{}'].join('\r\n');
    const respuestas = (texto) => texto.match(/HTTP\/1\.1 \d+ /g) || [];

    // The browser's way: its next request on the connection it already has.
    const una = conectar(srv.url);
    await una.listo;
    for (let i = 1; i <= 3; i++) {
      una.s.write(pedido(false));
      await esperarQue(() => respuestas(una.estado.texto).length === i || una.estado.cerrada, `answer ${i}`);
      expect(una.estado.cerrada).toBe(false);
    }
    expect(respuestas(una.estado.texto)).toEqual(Array(3).fill('HTTP/1.1 200 '));
    una.s.destroy();

    // Closed connections do not count against the limit of open ones: many more than it, one
    // after another, faster than the program's twice-a-second look.
    for (let i = 0; i < 150; i++) {
      const c = conectar(srv.url);
      const fin = new Promise((r) => { c.s.once('close', r); });
      await c.listo;
      c.s.write(pedido(true));
      await fin;
      expect(c.estado.texto, `request ${i}`).toMatch(/^HTTP\/1\.1 200 /);
    }
  });

  it('a body that stops arriving is dropped, and connections that never show the session are few and short-lived', async () => {
    const lenta = conectar(srv.url);
    await lenta.listo;
    lenta.s.write(cabeza('store_import', 1000, { cookie: srv.sesion, secret: secreto }) + '{"textos":');
    await esperarQue(() => lenta.estado.cerrada, 'the stalled request to be dropped', 30000);

    const base = descriptores(srv.process.pid);
    const muchas = Array.from({ length: 300 }, () => conectar(srv.url));
    await Promise.allSettled(muchas.map((m) => m.listo));
    // Each newcomer closes the oldest of them: a few dozen at most stay open.
    await esperarQue(() => muchas.filter((m) => m.estado.cerrada).length >= 300 - ESTRANAS, 'the oldest to be closed');
    expect(descriptores(srv.process.pid) - base).toBeLessThanOrEqual(ESTRANAS + 6);
    // While they are held, the page's own request is answered at once.
    const pedir = () => fetch(`${srv.url}__velk/invoke`, {
      method: 'POST', body: '{}',
      headers: { Cookie: srv.sesion, 'X-Velk-Secret': secreto, 'X-Velk-Comando': 'host_info', 'X-Velk-Pagina': 'p' },
    }).then((r) => r.status, () => 0);
    expect(await pedir()).toBe(200);
    // And those that never sent a head are closed within seconds.
    await esperarQue(() => muchas.every((m) => m.estado.cerrada), 'the idle strangers to be closed', 15000);
    for (const m of muchas) m.s.destroy();
  }, 60000);
});

describe('strangers cannot crowd out the cashier or touch its answers', () => {
  let srv;
  let browser;
  beforeAll(async () => {
    srv = await startServe();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await srv?.stop();
  });

  const PRODUCTOS = [{ id: 1700000000001, name: 'Blusa guardia', cat: 'Tops', emoji: '👚', cost: 5, price: 10,
    variants: [{ talla: 'M', color: 'Negro', stock: 50 }] }];

  async function alCarrito(page) {
    await page.locator('.vender-tile').filter({ hasText: 'Blusa guardia' }).click();
    await page.getByRole('dialog').getByRole('button', { name: /^M/ }).click();
    await page.getByRole('button', { name: 'Cerrar' }).click();
  }

  /** "Cobrar", and what the screen settles on. */
  async function cobrar(page) {
    await page.getByRole('button', { name: /^Cobrar \$/ }).click();
    // Whatever the screen settles on: the confirmation, or any of the notices a sale can end on.
    const dicho = await page.getByText(/^(¡Venta registrada!|⚠️ La venta.*|Se perdió la conexión.*|VELK (se reinició|no responde).*)$/)
      .first().textContent();
    if (dicho === '¡Venta registrada!') await page.getByRole('button', { name: 'Nueva venta' }).click();
    return dicho;
  }

  async function abrirCaja(fallidos = []) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    context.on('requestfailed', (r) => fallidos.push(`${r.headers()['x-velk-comando'] || r.url()}: ${r.failure()?.errorText}`));
    await conSesion(context, srv.url);
    const page = await context.newPage();
    await page.goto(srv.url, { waitUntil: 'load' });
    await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
    return page;
  }

  it('hundreds of idle connections held open, and opened again as they close: the cashier opens VELK and sells', async () => {
    const primera = await abrirCaja();
    await sembrar(primera, { raruzu_productos: JSON.stringify(PRODUCTOS), raruzu_ventas: '[]' });
    await primera.context().close();

    // A program that holds as many connections as it can, with no key, and opens a new one for
    // each that is closed.
    let atacando = true;
    const abiertas = new Set();
    const abrir = () => {
      if (!atacando) return;
      const c = conectar(srv.url);
      abiertas.add(c);
      c.s.once('close', () => { abiertas.delete(c); setTimeout(abrir, 5); });
    };
    for (let i = 0; i < 200; i++) abrir();
    let page;
    const fallidos = [];
    try {
      await esperarQue(() => abiertas.size >= 150, 'the idle connections');
      // The cashier's browser comes in now, with every connection it needs.
      page = await abrirCaja(fallidos);
      await irA(page, 'Vender');
      for (let i = 0; i < 3; i++) {
        await alCarrito(page);
        expect(await cobrar(page), `sale ${i + 1}`).toBe('¡Venta registrada!');
      }
      expect((await leerStore(page)).raruzu_ventas).toHaveLength(3);
    } catch (e) {
      // What covered the screen, if anything did: the notice says which request went unanswered.
      const aviso = page && await page.locator('[aria-modal="true"]').allTextContents().catch(() => []);
      if (aviso?.length) e.message += `\nOn the screen: ${aviso.join(' | ')}`;
      if (fallidos.length) e.message += `\nRequests that got no answer: ${fallidos.join('; ')}`;
      throw e;
    } finally {
      atacando = false;
      for (const c of abiertas) c.s.destroy();
      // Its tab goes whatever happened, so the next test's tab is the one holding the store.
      await page?.context().close();
    }
  }, 90000);

  it('a stranger from 127.0.0.2 with the source port of each of the cashier\'s connections gets its own refusal, never the cashier\'s answer', async () => {
    const page = await abrirCaja();
    await sembrar(page, { raruzu_productos: JSON.stringify(PRODUCTOS), raruzu_ventas: '[]',
      // Enough history that reading it whole keeps the store busy a while.
      raruzu_gastos: JSON.stringify(Array.from({ length: 100000 }, (_, i) => ({ id: i + 1, ts: i + 1, nota: 'g'.repeat(240) }))) });
    await page.reload({ waitUntil: 'load' });
    await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
    await irA(page, 'Vender');
    const puerto = Number(new URL(srv.url).port);
    const antes = (await leerStore(page)).raruzu_ventas.length;

    await alCarrito(page);
    // The store is kept busy, so the sale's answer waits on its connection; meanwhile, for every
    // connection the browser has open to the program, a stranger connects from 127.0.0.2 with the
    // same source port and sends a request the program refuses.
    // (Three reads: the browser keeps connections free for the sale, which then waits in the program.)
    await page.evaluate(() => { for (let i = 0; i < 3; i++) window.velkHost.invoke('store_load', {}).catch(() => {}); });
    let atacando = true;
    const extranos = [];
    const atacados = new Map();
    const atacar = async () => {
      while (atacando) {
        for (const origen of puertosDelNavegador(puerto)) {
          if (Date.now() - (atacados.get(origen) || 0) < 100) continue;
          atacados.set(origen, Date.now());
          const c = conectar(srv.url, { localAddress: '127.0.0.2', localPort: origen });
          extranos.push(c);
          c.listo.then(() => {
            c.conectada = true;
            c.s.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${puerto}\r\n\r\n`);
          }, () => {});
        }
        await new Promise((r) => setTimeout(r, 10));
      }
    };
    const ataque = atacar();
    try {
      expect(await cobrar(page)).toBe('¡Venta registrada!');
    } finally {
      atacando = false;
      await ataque;
    }
    // The strangers did get in, from the cashier's ports, and each was refused on its own connection.
    const entraron = extranos.filter((c) => c.conectada);
    expect(entraron.length).toBeGreaterThan(0);
    await esperarQue(() => entraron.every((c) => c.estado.cerrada), 'every stranger to be answered and closed');
    for (const c of entraron) expect(c.estado.texto).toMatch(/^HTTP\/1\.1 403 /);
    for (const c of extranos) c.s.destroy();
    expect((await leerStore(page)).raruzu_ventas).toHaveLength(antes + 1);
    await page.context().close();
  }, 90000);
});

describe('the page holds the store by its heartbeat', () => {
  let srv;
  let browser;
  beforeAll(async () => {
    srv = await startServe();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await srv?.stop();
  });

  async function pestana(context, dialogos) {
    const p = await context.newPage();
    if (dialogos) p.on('dialog', (d) => { dialogos.push(d.message()); d.accept(); });
    await p.goto(srv.url);
    return p;
  }

  it('an idle tab keeps the store past the lease while another waits; a tab that dies hands it on at once and the other says so', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await conSesion(context, srv.url);
    const a = await pestana(context);
    await a.getByRole('navigation', { name: 'Navegación' }).waitFor();
    const dialogos = [];
    const b = await pestana(context, dialogos);
    await b.getByText(OTRA_PAGINA, { exact: false }).waitFor();

    // Twenty seconds of nothing from the first tab: longer than the lease, and it keeps the store.
    // The time going by is what is tested, so it is waited out, watching the second tab all along.
    const hasta = Date.now() + 20000;
    while (Date.now() < hasta) {
      expect(await b.getByText(OTRA_PAGINA, { exact: false }).isVisible()).toBe(true);
      expect(await b.getByRole('navigation', { name: 'Navegación' }).count()).toBe(0);
      await new Promise((r) => setTimeout(r, 250));
    }
    await irA(a, 'Vender');
    expect(await a.evaluate(() => window.velkHost.invoke('backup_list', {}).then(() => 'ok', (e) => e.estado))).toBe('ok');

    // The first tab dies in the middle of an import: the second one takes over well within the
    // lease, and says the other stopped answering (it did not close).
    await a.evaluate(() => {
      const ventas = JSON.stringify(Array.from({ length: 20000 }, (_, i) => ({ id: i + 1, ts: i, total: 1, items: [] })));
      window.velkHost.invoke('store_import', { textos: { raruzu_ventas: ventas } }).catch(() => {});
    });
    const cdp = await context.newCDPSession(a);
    // The crash takes the session with it: its answer never comes, so it is not waited for.
    cdp.send('Page.crash').catch(() => {});
    await b.getByRole('navigation', { name: 'Navegación' }).waitFor({ timeout: 10000 });
    await expect.poll(() => dialogos).toEqual(['La otra pestaña dejó de responder; VELK sigue aquí.']);
    await context.close();
  }, 90000);
});
