// Serve mode end to end: the real executable and Chromium, the page calling the host's commands.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { spawnSync } from 'node:child_process';
import { EXECUTABLE, launchBrowser, newPage, relojDelHost, startServe } from './harness.js';
import { abrirDueno } from './ui-helpers.js';

let srv;
let browser;
let page;

const invoke = (command, args) =>
  page.evaluate(([c, a]) => window.velkHost.invoke(c, a).then(
    (value) => ({ ok: true, value }),
    (e) => ({ ok: false, error: String((e && e.message) || e) }),
  ), [command, args]);

// A raw HTTP request, so the Host header can be set freely (fetch forbids that).
function rawRequest(url, { method = 'GET', headers = {}, body, setHost = true } = {}) {
  const u = new URL(url);
  return new Promise((res, rej) => {
    const req = http.request({ host: u.hostname, port: u.port, path: u.pathname + u.search, method, headers, setHost, agent: false }, (r) => {
      let text = '';
      r.on('data', (d) => { text += d; });
      r.on('end', () => res({ status: r.statusCode, headers: r.headers, text }));
    });
    req.on('error', rej);
    // Sent whole, with its length, as a browser sends it (the program reads no body of unknown length).
    req.end(body);
  });
}

beforeAll(async () => {
  srv = await startServe();
  browser = await launchBrowser();
  page = await newPage(browser, srv.url);
  // The commands are tried as the owner's page makes them.
  await abrirDueno(page);
});

afterAll(async () => {
  await browser?.close();
  await srv?.stop();
});

describe('serve mode', () => {
  it('serves the document with the bridge defined before it runs', async () => {
    expect(await page.title()).toBe('VELK · Ropa & Calzado');
    expect(await page.evaluate(() => typeof window.velkHost?.invoke)).toBe('function');
    expect(await page.evaluate(() => window.isSecureContext)).toBe(true);
  });

  it('round-trips the backup commands to the data folder', async () => {
    const name = 'velk-tienda-20240102-030405.json';
    const contents = '{"v":"ñandú 👟 €"}';
    // The page's own automatic copy (compressed) lands a few seconds after its first writes,
    // whenever that is: the listing is judged without it.
    const listado = async () => {
      const r = await invoke('backup_list', {});
      return r.ok ? { ...r, value: r.value.filter((n) => !n.endsWith('.json.br')) } : r;
    };
    expect(await invoke('backup_write', { name, contents })).toEqual({ ok: true, value: null });
    expect(await listado()).toEqual({ ok: true, value: [name] });
    expect(await invoke('backup_read', { name })).toEqual({ ok: true, value: contents });
    const onDisk = readFileSync(join(srv.dataHome, 'com.velk.raruzu', 'copias', name), 'utf8');
    expect(onDisk).toBe(contents);
    expect(await invoke('backup_delete', { name })).toEqual({ ok: true, value: null });
    expect(await listado()).toEqual({ ok: true, value: [] });
  });

  it('rejects bad names and bad arguments with the command error text', async () => {
    expect(await invoke('backup_write', { name: '.oculto', contents: 'x' }))
      .toEqual({ ok: false, error: 'nombre de copia invalido' });
    const missing = await invoke('backup_write', { name: 'a.json' });
    expect(missing.ok).toBe(false);
    expect(missing.error).toContain('backup_write');
    expect(missing.error).toContain('contents');
  });

  it('answers a stale change, a refused command and a good one each with its own status', async () => {
    const estado = (command, args) => page.evaluate(([c, a]) => window.velkHost.invoke(c, a).then(
      () => 200, (e) => e.estado), [command, args]);
    const stale = { op: 'splice', key: 'raruzu_ventas', base: 999999999, at: 0, remove: 0, rows: ['{"id":1}'] };
    expect(await estado('store_write', { ops: [stale] })).toBe(409);
    expect(await estado('store_write', { ops: [{ op: 'set', key: 'otra', text: '1' }] })).toBe(422);
    expect(await estado('format_disk', {})).toBe(422);
    expect(await estado('store_rows', { key: 'raruzu_ventas', from: 0, count: 1 })).toBe(200);
  });

  it('keeps the store in the host, in insertion order', async () => {
    // These three are the test's, set in an order that is neither alphabetical nor its reverse,
    // so that insertion order shows. The document writes keys of its own at start, maybe still
    // after them: only the order of the three is the test's.
    const big = 'producto 👟👠 '.repeat(50000);
    const set = (key, text) => invoke('store_write', { ops: [{ op: 'set', key, text }] });
    expect((await set('raruzu_prueba_m', '1')).ok).toBe(true);
    expect((await set('raruzu_prueba_z', big)).ok).toBe(true);
    expect((await set('raruzu_prueba_a', '36.5')).ok).toBe(true);
    const loaded = await invoke('store_load', {});
    const prueba = loaded.value.claves.filter((c) => c.k.startsWith('raruzu_prueba_'));
    expect(prueba.map((c) => c.k)).toEqual(['raruzu_prueba_m', 'raruzu_prueba_z', 'raruzu_prueba_a']);
    expect(prueba[1].t).toBe(big);
    expect((await set('otra', '1')).ok).toBe(false);
  });

  it('refuses a command call without the session secret', async () => {
    const status = await page.evaluate(async () => {
      const r = await fetch('/__velk/invoke', { method: 'POST', headers: { 'X-Velk-Comando': 'backup_list' }, body: '{}' });
      return r.status;
    });
    expect(status).toBe(403);
    const wrong = await rawRequest(`${srv.url}__velk/invoke`, {
      method: 'POST', headers: { Cookie: srv.sesion, 'X-Velk-Secret': '0'.repeat(64), 'X-Velk-Comando': 'backup_list' }, body: '{}',
    });
    expect(wrong.status).toBe(403);
  });

  it('gives the page and its secret only to the browser that opened the printed address', async () => {
    // Any other program on this machine that finds the port: no page, no secret.
    for (const path of ['', 'index.html', '?clave=0', 'assets/index.js']) {
      const r = await rawRequest(`${srv.url}${path}`);
      expect(r.status, path).toBe(403);
      expect(r.text, path).not.toMatch(/[0-9a-f]{64}/);
    }
    // The printed key opened once (by the harness); a second use gets nothing.
    expect((await rawRequest(srv.entrada)).status).toBe(403);
    const fresh = await startServe();
    try {
      const r = await rawRequest(fresh.entrada); // startServe has used it already
      expect(r.status).toBe(403);
    } finally {
      await fresh.stop();
    }
  });

  it('answers every request with headers that forbid framing the app', async () => {
    for (const r of [await rawRequest(srv.url), await rawRequest(srv.url, { headers: { Cookie: srv.sesion } }),
      await rawRequest(`${srv.url}nada.js`, { headers: { Cookie: srv.sesion } }),
      await rawRequest(srv.url, { headers: { Host: 'evil.example:80' } })]) {
      expect(r.headers['x-frame-options']).toBe('DENY');
      expect(r.headers['content-security-policy']).toContain("frame-ancestors 'none'");
    }
  });

  it('refuses a foreign Host header and grants no CORS preflight', async () => {
    const foreign = await rawRequest(srv.url, { headers: { Host: 'evil.example:80' } });
    expect(foreign.status).toBe(403);
    expect(foreign.text).not.toContain('velkHost');
    const preflight = await rawRequest(`${srv.url}__velk/invoke`, {
      method: 'OPTIONS',
      headers: { Origin: 'http://evil.example', 'Access-Control-Request-Method': 'POST' },
    });
    expect(preflight.status).toBeGreaterThanOrEqual(400);
    expect(preflight.headers['access-control-allow-origin']).toBeUndefined();
  });

  it('refuses every command call without the right secret or from another Host, and never sends CORS headers', async () => {
    const port = Number(new URL(srv.url).port);
    const page0 = await rawRequest(srv.url, { headers: { Cookie: srv.sesion } });
    const secret = page0.text.match(/const secret = "([0-9a-f]{64})"/)[1];
    const other = '0123456789abcdef'.replace(secret[0], '');
    const call = (marker) => JSON.stringify({ name: marker, contents: 'x' });
    const comando = { Cookie: srv.sesion, 'X-Velk-Comando': 'backup_write', 'X-Velk-Pagina': 'otra-pagina' };
    const cases = [
      ['no secret', {}],
      ['empty secret', { 'X-Velk-Secret': '' }],
      ['wrong secret', { 'X-Velk-Secret': '0'.repeat(64) }],
      ['secret with one character changed', { 'X-Velk-Secret': other[0] + secret.slice(1) }],
      ['the secret cut short', { 'X-Velk-Secret': secret.slice(0, 63) }],
      ['the secret with more after it', { 'X-Velk-Secret': `${secret}0` }],
      ['the secret in another header', { Authorization: `Bearer ${secret}` }],
      ['a foreign Host with the right port', { 'X-Velk-Secret': secret, Host: `evil.example:${port}` }],
      ['a Host that begins with the loopback address', { 'X-Velk-Secret': secret, Host: `127.0.0.1.evil.example:${port}` }],
      ['the same, without a port', { 'X-Velk-Secret': secret, Host: '127.0.0.1.evil.example' }],
      ['localhost on another port', { 'X-Velk-Secret': secret, Host: `localhost:${port + 1}` }],
      ['localhost on this port', { 'X-Velk-Secret': secret, Host: `localhost:${port}` }],
      ['the loopback address on another port', { 'X-Velk-Secret': secret, Host: `127.0.0.1:${port + 1}` }],
      ['the loopback address without a port', { 'X-Velk-Secret': secret, Host: '127.0.0.1' }],
    ];
    const seen = [];
    for (const [i, [title, headers]] of cases.entries()) {
      const r = await rawRequest(`${srv.url}__velk/invoke`, {
        method: 'POST', headers: { 'Content-Type': 'application/json', Origin: 'http://evil.example', ...comando, ...headers }, body: call(`rechazo-${i}.json`),
      });
      expect(r.status, title).toBe(403);
      seen.push(r);
    }
    // The secret in the address instead of the header.
    seen.push(await rawRequest(`${srv.url}__velk/invoke?X-Velk-Secret=${secret}`, { method: 'POST', headers: comando, body: call('rechazo-q.json') }));
    expect(seen.at(-1).status).toBe(403);
    // The secret without the session of the browser that opened the printed address.
    seen.push(await rawRequest(`${srv.url}__velk/invoke`, {
      method: 'POST', headers: { ...comando, Cookie: '', 'X-Velk-Secret': secret }, body: call('rechazo-c.json') }));
    expect(seen.at(-1).status).toBe(403);
    // No Host at all: the HTTP layer may drop the connection instead of answering.
    const noHost = await rawRequest(`${srv.url}__velk/invoke`, {
      method: 'POST', setHost: false, headers: { ...comando, 'X-Velk-Secret': secret }, body: call('rechazo-h.json'),
    }).catch((e) => ({ status: e.code, headers: {}, text: '' }));
    expect([400, 403, 'ECONNRESET']).toContain(noHost.status);
    seen.push(noHost);
    // The right secret and Host from a page that does not hold the store: refused as such.
    const otra = await rawRequest(`${srv.url}__velk/invoke`, {
      method: 'POST', headers: { ...comando, 'X-Velk-Secret': secret, Origin: 'http://evil.example' }, body: call('otra.json'),
    });
    expect(otra.status).toBe(423);
    // The control: a command any page may call is answered, still without CORS.
    const allowed = await rawRequest(`${srv.url}__velk/invoke`, {
      method: 'POST', headers: { ...comando, 'X-Velk-Comando': 'host_info', 'X-Velk-Secret': secret, Origin: 'http://evil.example' }, body: '{}',
    });
    expect(allowed.status).toBe(200);
    expect(JSON.parse(allowed.text)).toEqual({ ventana: false, reinicios: 0, inicio: expect.any(Number) });
    seen.push(otra, allowed, page0);
    for (const r of seen) {
      expect(Object.keys(r.headers).filter((h) => h.startsWith('access-control-'))).toEqual([]);
    }
    const listed = await invoke('backup_list', {});
    expect(listed.value.filter((n) => n.startsWith('rechazo') || n === 'otra.json')).toEqual([]);
  });

  it('refuses paths outside the table', async () => {
    // "x", an encoded climb (refused by the HTTP layer itself) and a doubled slash.
    for (const path of ['x', '..%2f..%2fetc%2fpasswd', '/index.html']) {
      const r = await rawRequest(`${srv.url}${path}`, { headers: { Cookie: srv.sesion } });
      expect([400, 404], path).toContain(r.status);
      expect(r.text, path).not.toContain('velkHost');
    }
  });
});

// A command call over plain HTTP as one page, with the secret read from the served page as the
// page does: { ok, result } or { ok: false, error }.
async function httpInvoke(server, command, args) {
  const secret = (await rawRequest(server.url, { headers: { Cookie: server.sesion } })).text
    .match(/const secret = "([0-9a-f]{64})"/)[1];
  const r = await rawRequest(`${server.url}__velk/invoke`, {
    method: 'POST',
    headers: { Cookie: server.sesion, 'X-Velk-Secret': secret, 'X-Velk-Comando': command, 'X-Velk-Pagina': 'prueba' },
    body: JSON.stringify(args),
  });
  return r.status === 200 ? { ok: true, result: JSON.parse(r.text) } : { ok: false, error: r.text };
}

describe('serve mode on a data folder that cannot be written', () => {
  it('does not start, and says the folder is read-only rather than full', async (ctx) => {
    const dataDir = mkdtempSync(join(tmpdir(), 'velk-e2e-ro-'));
    let mounted = false;
    let server;
    try {
      server = await startServe({ dataDir });
      expect((await httpInvoke(server, 'store_load', {})).ok).toBe(true);
      const escrito = await httpInvoke(server, 'store_write', { ops: [{ op: 'set', key: 'raruzu_ventas', text: '[1]' }] });
      expect(escrito.ok, escrito.error).toBe(true);
      await server.stop();
      server = null;
      // Root ignores permission bits, so the folder is made read-only by a read-only bind mount.
      mounted = spawnSync('mount', ['--bind', dataDir, dataDir]).status === 0;
      if (!mounted || spawnSync('mount', ['-o', 'remount,bind,ro', dataDir]).status !== 0) {
        ctx.skip('mounting is not permitted here');
        return;
      }
      // A program that could not record a sale does not open the shop.
      const r = spawnSync(EXECUTABLE, ['--serve', '0'], {
        env: { ...process.env, ...relojDelHost(), XDG_DATA_HOME: dataDir, HOME: dataDir }, encoding: 'utf8', timeout: 20000,
      });
      expect(r.status).toBe(101);
      expect(r.stdout).not.toMatch(/http:\/\//);
      expect(r.stderr).toContain('es de solo lectura');
      expect(r.stderr).not.toContain('espacio');
    } finally {
      await server?.stop();
      if (mounted) spawnSync('umount', ['-l', dataDir]);
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});

describe('start-up failure', () => {
  it('reports on stderr and exits with status 101 when there is no display', () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const r = spawnSync(EXECUTABLE, [], { env, encoding: 'utf8', timeout: 20000 });
    expect(r.status).toBe(101);
    expect(r.stderr.startsWith('error al ejecutar la aplicación VELK: ')).toBe(true);
    expect(r.stderr.length).toBeGreaterThan('error al ejecutar la aplicación VELK: '.length + 1);
  });
});
