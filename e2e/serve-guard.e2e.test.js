// Serve mode against strangers and accidents: a program that only knows the port gets its request
// refused from the head, before a byte of body is read; a body is bounded by its command; stalled
// and surplus connections are closed; and the page's hold on the store is kept by its heartbeat,
// so an idle tab is never replaced, while a tab that dies hands the store on at once.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import net from 'node:net';
import { readFileSync, readdirSync } from 'node:fs';
import { conSesion, launchBrowser, startServe } from './harness.js';
import { irA } from './ui-helpers.js';

const OTRA_PAGINA = 'VELK ya está abierto en otra pestaña o ventana.';

/** A raw connection to the server: what was sent, what came back, and when it closed. */
function conectar(url) {
  const u = new URL(url);
  const s = net.connect({ host: u.hostname, port: Number(u.port) });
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

  it('a body that stops arriving is dropped, and surplus connections are closed at once', async () => {
    const lenta = conectar(srv.url);
    await lenta.listo;
    lenta.s.write(cabeza('store_import', 1000, { cookie: srv.sesion, secret: secreto }) + '{"textos":');
    await esperarQue(() => lenta.estado.cerrada, 'the stalled request to be dropped', 30000);

    const base = descriptores(srv.process.pid);
    const muchas = Array.from({ length: 300 }, () => conectar(srv.url));
    await Promise.allSettled(muchas.map((m) => m.listo));
    await esperarQue(() => muchas.filter((m) => m.estado.cerrada).length >= 300 - 64, 'the surplus to be closed');
    expect(descriptores(srv.process.pid) - base).toBeLessThanOrEqual(70);
    for (const m of muchas) m.s.destroy();
    // The program answers its page again once it has noticed those connections closed (it looks
    // twice a second): until then a newcomer is still surplus.
    const pedir = () => fetch(`${srv.url}__velk/invoke`, {
      method: 'POST', body: '{}',
      headers: { Cookie: srv.sesion, 'X-Velk-Secret': secreto, 'X-Velk-Comando': 'host_info', 'X-Velk-Pagina': 'p' },
    }).then((r) => r.status, () => 0);
    let estado = 0;
    const hasta = Date.now() + 5000;
    while ((estado = await pedir()) !== 200 && Date.now() < hasta) await new Promise((r) => setTimeout(r, 100));
    expect(estado).toBe(200);
  }, 60000);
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
