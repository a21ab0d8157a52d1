// Serve mode end to end: the real executable and Chromium, the page calling the host's commands.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import http from 'node:http';
import { spawnSync } from 'node:child_process';
import { EXECUTABLE, launchBrowser, newPage, startServe } from './harness.js';

let srv;
let browser;
let page;

const invoke = (command, args) =>
  page.evaluate(([c, a]) => window.velkHost.invoke(c, a).then(
    (value) => ({ ok: true, value }),
    (e) => ({ ok: false, error: String((e && e.message) || e) }),
  ), [command, args]);

// A raw HTTP request, so the Host header can be set freely (fetch forbids that).
function rawRequest(url, { method = 'GET', headers = {}, body } = {}) {
  const u = new URL(url);
  return new Promise((res, rej) => {
    const req = http.request({ host: u.hostname, port: u.port, path: u.pathname, method, headers }, (r) => {
      let text = '';
      r.on('data', (d) => { text += d; });
      r.on('end', () => res({ status: r.statusCode, headers: r.headers, text }));
    });
    req.on('error', rej);
    if (body) req.write(body);
    req.end();
  });
}

beforeAll(async () => {
  srv = await startServe();
  browser = await launchBrowser();
  page = await newPage(browser, srv.url);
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
    expect(await invoke('backup_write', { name, contents })).toEqual({ ok: true, value: null });
    expect(await invoke('backup_list', {})).toEqual({ ok: true, value: [name] });
    expect(await invoke('backup_read', { name })).toEqual({ ok: true, value: contents });
    const onDisk = readFileSync(join(srv.dataHome, 'com.velk.raruzu', 'copias', name), 'utf8');
    expect(onDisk).toBe(contents);
    expect(await invoke('backup_delete', { name })).toEqual({ ok: true, value: null });
    expect(await invoke('backup_list', {})).toEqual({ ok: true, value: [] });
  });

  it('rejects bad names and bad arguments with the command error text', async () => {
    expect(await invoke('backup_write', { name: '.oculto', contents: 'x' }))
      .toEqual({ ok: false, error: 'nombre de copia invalido' });
    const missing = await invoke('backup_write', { name: 'a.json' });
    expect(missing.ok).toBe(false);
    expect(missing.error).toContain('backup_write');
    expect(missing.error).toContain('contents');
  });

  it('keeps the store in the host, in insertion order', async () => {
    // The document writes keys of its own at start; these two are the test's, set in reverse
    // alphabetical order so that insertion order shows.
    const big = 'producto 👟👠 '.repeat(50000);
    expect((await invoke('store_set', { key: 'raruzu_prueba_z', value: big })).ok).toBe(true);
    expect((await invoke('store_set', { key: 'raruzu_prueba_a', value: '36.5' })).ok).toBe(true);
    const loaded = await invoke('store_load', {});
    const keys = Object.keys(loaded.value);
    expect(keys.slice(-2)).toEqual(['raruzu_prueba_z', 'raruzu_prueba_a']);
    expect(loaded.value.raruzu_prueba_z).toBe(big);
    const refused = await invoke('store_set', { key: 'otra', value: '1' });
    expect(refused.ok).toBe(false);
  });

  it('refuses a command call without the session secret', async () => {
    const status = await page.evaluate(async () => {
      const r = await fetch('/__velk/invoke', { method: 'POST', body: JSON.stringify({ command: 'backup_list', args: {} }) });
      return r.status;
    });
    expect(status).toBe(403);
    const wrong = await rawRequest(`${srv.url}__velk/invoke`, {
      method: 'POST', headers: { 'X-Velk-Secret': '0'.repeat(64) }, body: '{"command":"backup_list"}',
    });
    expect(wrong.status).toBe(403);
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

  it('refuses paths outside the table', async () => {
    // "x", an encoded climb (refused by the HTTP layer itself) and a doubled slash.
    for (const path of ['x', '..%2f..%2fetc%2fpasswd', '/index.html']) {
      const r = await rawRequest(`${srv.url}${path}`);
      expect([400, 404], path).toContain(r.status);
      expect(r.text, path).not.toContain('velkHost');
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
