// The program a shop installs takes no test switch: a variable only the test build reads changes
// nothing in it, and a window for WebDriver started without WebDriver neither comes up windowless
// nor holds the shop's folder.
import { afterAll, describe, expect, it } from 'vitest';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { EXECUTABLE, invocarServe, relojDelHost } from './harness.js';

const casas = [];
afterAll(() => { for (const c of casas) rmSync(c, { recursive: true, force: true }); });

function iniciar(args, env = {}) {
  const home = mkdtempSync(join(tmpdir(), 'velk-entregado-'));
  casas.push(home);
  const child = spawn(EXECUTABLE, args, {
    env: { ...process.env, ...relojDelHost(), HOME: home, XDG_DATA_HOME: home, ...env }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const fin = new Promise((res) => child.once('exit', (code, signal) => res({ code, signal, out })));
  return { child, fin, home, salida: () => out };
}

describe('the program a shop installs', () => {
  it('ignores the test build\'s switch that would end it after a command', async () => {
    const p = iniciar(['--serve', '0'], { VELK_TEST_STOP_AFTER: 'store_load' });
    try {
      await expect.poll(() => /http:\/\/127\.0\.0\.1:\d+\/\?clave=[0-9a-f]+/.test(p.salida()), { timeout: 15000 }).toBe(true);
      const entrada = p.salida().match(/http:\/\/127\.0\.0\.1:\d+\/\?clave=[0-9a-f]+/)[0];
      const r = await fetch(entrada, { redirect: 'manual' });
      const srv = { url: entrada.replace(/\?.*$/, ''), sesion: (r.headers.get('set-cookie') || '').split(';')[0] };
      expect(Array.isArray((await invocarServe(srv, 'store_load')).claves)).toBe(true);
      // Still serving: the next command is answered too.
      expect(Array.isArray((await invocarServe(srv, 'store_load')).claves)).toBe(true);
      expect(p.child.exitCode).toBe(null);
    } finally {
      p.child.kill('SIGTERM');
      await p.fin;
    }
  });

  it('refuses "--automation" started without WebDriver, and the folder stays free', async () => {
    // No WebDriver named its inspector's address (the variable empty, as if unset).
    const p = iniciar(['--automation'], { WEBKIT_INSPECTOR_SERVER: '' });
    const fin = await p.fin;
    expect(fin.code).toBe(101);
    expect(fin.out).toContain('--automation solo sirve cuando lo inicia WebKitWebDriver');
    // Nothing held the shop's folder: serve mode on it starts at once.
    const s = spawn(EXECUTABLE, ['--serve', '0'], {
      env: { ...process.env, ...relojDelHost(), HOME: p.home, XDG_DATA_HOME: p.home }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    s.stdout.on('data', (d) => { out += d; });
    try {
      await expect.poll(() => out.includes('http://127.0.0.1:'), { timeout: 15000 }).toBe(true);
    } finally {
      s.kill('SIGTERM');
      await new Promise((r) => s.once('exit', r));
    }
  });
});

describe('the document in serve mode', () => {
  it('runs no script that markup brought into it, while its own bridge works', async () => {
    const { launchBrowser, newPage, startServe } = await import('./harness.js');
    const srv = await startServe();
    const browser = await launchBrowser();
    try {
      const page = await newPage(browser, srv.url);
      await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
      const corrio = await page.evaluate(() => new Promise((res) => {
        window.__corrio = false;
        // A text shown as markup (a name pasted with a script in it, say) that tries to run code.
        const div = document.createElement('div');
        div.innerHTML = '<img src="x" onerror="window.__corrio = true">';
        document.body.append(div);
        const s = document.createElement('script');
        s.textContent = 'window.__corrio = true';
        document.body.append(s);
        setTimeout(() => res(window.__corrio), 300);
      }));
      expect(corrio).toBe(false);
      expect(Array.isArray((await page.evaluate(() => window.velkHost.invoke('store_load', {}))).claves)).toBe(true);
    } finally {
      await browser.close();
      await srv.stop();
    }
  });
});
